/*
 * Starts an account with hosts from the endpoints configuration and no keys, so isUsable() stays
 * false until appId, apiKey and apiSecret are all filled in.
 */
#include "speech/korvana_credentials.h"

#include "core/endpoints.h"

KorvanaCredentials::KorvanaCredentials()
    : authHost(Endpoints::instance().speechAuthHost()),
      fileHost(Endpoints::instance().speechFileHost()),
      streamHost(Endpoints::instance().speechStreamHost()) {}

bool KorvanaCredentials::isUsable() const {
    return !appId.isEmpty() && !apiKey.isEmpty() && !apiSecret.isEmpty();
}

QString KorvanaCredentials::userIdHeader() const {
    return userId.isEmpty() ? appId : userId;
}
