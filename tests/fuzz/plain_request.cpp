// Request heads as the loopback server reads them off a connection: a head taken as a plain
// request ends within the bytes read with its blank line, names a path of visible characters
// starting with "/" and carrying no escape or query, and was addressed to the server's origin.
// Where a request ends: the same whether its bytes come all at once or a few at a time, within
// its bounds, never at a bare line feed, and where the plain parser ends a plain request.

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/request_frame.h"
#include "server/simple_request.h"

namespace {

// Small bounds, so that short inputs reach them.
const RequestFrame::Limits kLimits{512, 8, 256};

void checkFrame(const char* bytes, size_t size) {
    RequestFrame whole(kLimits);
    const RequestFrame::State state = whole.advance(bytes, size);
    // The bytes as they might arrive: a growing prefix, a step of one to four bytes at a time.
    RequestFrame pieces(kLimits);
    RequestFrame::State stepped = RequestFrame::State::Head;
    for (size_t seen = 0; seen < size;) {
        seen = std::min(size, seen + 1 + static_cast<unsigned char>(bytes[seen]) % 4);
        stepped = pieces.advance(bytes, seen);
    }
    if (size > 0 &&
        (stepped != state || pieces.refusal() != whole.refusal() ||
         (state == RequestFrame::State::Whole &&
          (pieces.length() != whole.length() || pieces.headLength() != whole.headLength())))) {
        std::abort();
    }
    if (state == RequestFrame::State::Refused) {
        const int status = whole.refusal();
        if (status != 400 && status != 413 && status != 431) {
            std::abort();
        }
        return;
    }
    if (state != RequestFrame::State::Whole) {
        return;
    }
    const size_t head = whole.headLength();
    if (head < 4 || head > kLimits.headBytes || whole.length() < head || whole.length() > size ||
        whole.length() - head > kLimits.bodyBytes || std::memcmp(bytes + head - 4, "\r\n\r\n", 4)) {
        std::abort();
    }
    for (size_t i = 0; i < head; ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    checkFrame(bytes, size);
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
    // The server frames a plain request where the parser ends it, unless it has too many lines.
    RequestFrame frame(kLimits);
    const RequestFrame::State state = frame.advance(bytes, size);
    const bool sameEnd = state == RequestFrame::State::Whole &&
                         frame.headLength() == request.length && frame.length() == request.length;
    if (!sameEnd && !(state == RequestFrame::State::Refused && frame.refusal() == 431)) {
        std::abort();
    }
    return 0;
}
