#pragma once

#include <QString>

// The speech-service account and its three base URLs (scheme and host, no trailing "/"). A plain
// value: the manager, the token provider and every file-transcription job keep their own copy.
// The hosts start from the endpoints configuration; the cloud configuration replaces each one it
// gives non-empty.
struct KorvanaCredentials {
    KorvanaCredentials();

    // appId, apiKey and apiSecret are all present: a token can be requested.
    bool isUsable() const;
    // The value of the "X-VX-User-Id" header: userId, or appId when userId is empty.
    QString userIdHeader() const;

    QString appId;
    QString apiKey;
    QString apiSecret;  // mixed into the token request's signature, never sent or logged
    QString userId;
    QString authHost;
    QString fileHost;
    QString streamHost;
};
