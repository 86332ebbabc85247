#include "server/simple_request.h"

#include <cstring>

namespace {

bool isTokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$&'*+-.^_`|~", c) != nullptr;
}

bool isVisible(char c) {
    return c > ' ' && c < 0x7f;
}

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool equalsIgnoringCase(const char* a, size_t size, const char* lowerCase) {
    for (size_t i = 0; i < size; ++i) {
        if (lowerCase[i] == '\0') {
            return false;
        }
        char c = a[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowerCase[i]) {
            return false;
        }
    }
    return lowerCase[size] == '\0';
}

bool contains(const char* data, size_t size, const char* part) {
    const size_t n = std::strlen(part);
    for (size_t i = 0; i + n <= size; ++i) {
        if (std::memcmp(data + i, part, n) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool parseSimpleRequest(const char* data, size_t size, const std::string& host,
                        SimpleRequest* request) {
    const char* const end = data + size;
    const char* p = data;
    // The request line: method, target, version, each one space apart.
    bool head = false;
    if (size >= 4 && std::memcmp(p, "GET ", 4) == 0) {
        p += 4;
    } else if (size >= 5 && std::memcmp(p, "HEAD ", 5) == 0) {
        head = true;
        p += 5;
    } else {
        return false;
    }
    const char* const target = p;
    const char* query = nullptr;
    // Visible characters only; an escaped target is the library's, which decodes it. So is a
    // second "?", which it refuses, and a "#", where it cuts the path.
    for (; p < end && isVisible(*p) && *p != '%' && *p != '#'; ++p) {
        if (*p == '?') {
            if (query) {
                return false;
            }
            query = p;
        }
    }
    if (p == target || *target != '/') {
        return false;
    }
    const char* const targetEnd = p;
    static const char kVersion[] = " HTTP/1.1\r\n";
    if (static_cast<size_t>(end - p) < sizeof(kVersion) - 1 ||
        std::memcmp(p, kVersion, sizeof(kVersion) - 1) != 0) {
        return false;
    }
    p += sizeof(kVersion) - 1;

    bool sawHost = false;
    bool sawConnection = false;
    bool sawEncoding = false;
    bool closeConnection = false;
    bool acceptsCompression = false;
    for (;;) {
        if (end - p < 2) {
            return false;  // the head is not whole yet
        }
        if (p[0] == '\r' && p[1] == '\n') {
            p += 2;
            break;
        }
        const char* const name = p;
        while (p < end && isTokenChar(static_cast<unsigned char>(*p))) {
            ++p;
        }
        if (p == end || p == name || *p != ':') {
            return false;
        }
        const size_t nameSize = static_cast<size_t>(p - name);
        ++p;
        const char* value = p;
        while (p < end && (isSpaceOrTab(*p) || (*p >= ' ' && *p < 0x7f))) {
            ++p;
        }
        if (end - p < 2 || p[0] != '\r' || p[1] != '\n') {
            return false;
        }
        const char* valueEnd = p;
        p += 2;
        while (value < valueEnd && isSpaceOrTab(*value)) {
            ++value;
        }
        while (valueEnd > value && isSpaceOrTab(valueEnd[-1])) {
            --valueEnd;
        }
        const size_t valueSize = static_cast<size_t>(valueEnd - value);
        if (valueSize == 0) {
            return false;
        }
        const bool escaped = std::memchr(value, '%', valueSize) != nullptr;
        if (equalsIgnoringCase(name, nameSize, "host")) {
            if (sawHost || escaped || host.size() != valueSize ||
                std::memcmp(value, host.data(), valueSize) != 0) {
                return false;
            }
            sawHost = true;
        } else if (equalsIgnoringCase(name, nameSize, "connection")) {
            if (sawConnection || escaped) {
                return false;
            }
            sawConnection = true;
            closeConnection = valueSize == 5 && std::memcmp(value, "close", 5) == 0;
        } else if (equalsIgnoringCase(name, nameSize, "accept-encoding")) {
            if (sawEncoding || escaped) {
                return false;
            }
            sawEncoding = true;
            acceptsCompression =
                contains(value, valueSize, "br") || contains(value, valueSize, "gzip");
        } else if (equalsIgnoringCase(name, nameSize, "content-length") ||
                   equalsIgnoringCase(name, nameSize, "transfer-encoding") ||
                   equalsIgnoringCase(name, nameSize, "expect") ||
                   equalsIgnoringCase(name, nameSize, "range")) {
            return false;
        }
    }
    if (!sawHost) {
        return false;
    }
    request->head = head;
    request->path.assign(target, query ? query : targetEnd);
    request->closeConnection = closeConnection;
    request->acceptsCompression = acceptsCompression;
    request->length = static_cast<size_t>(p - data);
    return true;
}
