#include "kits/platform/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

namespace name_lookup {

bool resolves(const QString& host, AddressFamily family) {
    const QByteArray name = host.toUtf8();
    if (name.isEmpty()) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = family == AddressFamily::IPv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name.constData(), nullptr, &hints, &result);
    if (result) {
        freeaddrinfo(result);
    }
    return rc == 0;
}

}  // namespace name_lookup
