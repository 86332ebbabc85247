#pragma once

#include <QByteArray>
#include <QString>

// The encrypted envelope of the token request. The device block (a JSON object text) is wrapped
// with a fresh nonce and time stamp, encrypted with AES-256-CBC/PKCS#7 under a key and IV derived
// from the shared pass phrase and a random 8-byte salt, and returned as Base64 of
// "tavrix__" + salt + cipher text. The layout is the one OpenSSL's salted "enc" format uses
// (with its own marker), which the cloud side decrypts.

// Base64 text of marker, salt and cipher text; empty when the encryption fails.
QString encryptRequestPayload(const QString& deviceBlock, const QString& passphrase);

// OpenSSL's EVP_BytesToKey with MD5 and one iteration: 32 bytes of key, 16 bytes of IV.
void deriveKeyAndIv(const QByteArray& passphrase, const QByteArray& salt, QByteArray& key,
                    QByteArray& iv);

// The 8-byte marker at the start of the decoded envelope.
inline constexpr char kEnvelopeMarker[] = "tavrix__";
