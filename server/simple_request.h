#pragma once

#include <cstddef>
#include <string>

// The head of a plain GET or HEAD request for a file: the loopback server answers those on its
// own, and leaves every other request (a body, a byte range, an escaped path, an older protocol
// version, a foreign host, anything unusual) to the HTTP library, which parses it in full.
struct SimpleRequest {
    bool head = false;                // HEAD, else GET
    std::string path;                 // the target without its query
    bool closeConnection = false;     // the client asked to close the connection after this
    bool acceptsCompression = false;  // an Accept-Encoding the library compresses for
    size_t length = 0;                // bytes of the head, its blank line included
};

// Whether data begins with a whole request head of that kind addressed to host (as the Host
// header gives it); fills request when it does. data may hold more than one request.
bool parseSimpleRequest(const char* data, size_t size, const std::string& host,
                        SimpleRequest* request);
