// Request heads as the loopback server reads them off a connection: a head taken as a plain
// request ends within the bytes read with its blank line, names a path of visible characters
// starting with "/" and carrying no escape or query, and was addressed to the server's origin.

#include <cstdlib>
#include <cstring>
#include <string>

#include "web/simple_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string origin = "127.0.0.1:8080";
    SimpleRequest request;
    if (!parseSimpleRequest(bytes, size, origin, &request)) {
        return 0;
    }
    if (request.length < 4 || request.length > size ||
        std::memcmp(bytes + request.length - 4, "\r\n\r\n", 4) != 0) {
        std::abort();
    }
    const std::string head(bytes, request.length);
    if (head.find("\r\n\r\n") != request.length - 4 ||
        head.find(request.head ? "HEAD " : "GET ") != 0 || head.find(origin) == std::string::npos) {
        std::abort();
    }
    if (request.path.empty() || request.path[0] != '/' ||
        request.path.find_first_of("%? ") != std::string::npos) {
        std::abort();
    }
    for (const char c : request.path) {
        if (c <= ' ' || c >= 0x7f) {
            std::abort();
        }
    }
    return 0;
}
