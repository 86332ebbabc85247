#include "server/request_frame.h"

#include <algorithm>
#include <cstring>

namespace {

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(const char* a, size_t size, const char* lowerCase) {
    const size_t n = std::strlen(lowerCase);
    if (size != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lowerCase[i]) {
            return false;
        }
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

RequestFrame::State RequestFrame::advance(const char* data, size_t size) {
    if (state_ == State::Head) {
        state_ = advanceHead(data, size);
    }
    if (state_ == State::Body) {
        if (chunked_) {
            state_ = advanceChunks(data, size);
        } else if (size >= length_) {
            state_ = State::Whole;
        }
    }
    return state_;
}

void RequestFrame::reset() {
    *this = RequestFrame(limits_);
}

RequestFrame::State RequestFrame::advanceHead(const char* data, size_t size) {
    const size_t limit = std::min(size, limits_.headBytes);
    while (scanned_ < limit) {
        size_t end = 0;
        const Line line = nextLine(data, limit, &end);
        if (line == Line::Partial) {
            break;
        }
        if (line == Line::Bad) {
            return refuse(400);
        }
        const size_t lineSize = end - 1 - lineStart_;
        scanned_ = end + 1;
        if (lines_ > 0) {
            if (lineSize == 0) {
                headLength_ = scanned_;
                return endHead();
            }
            if (lines_ > limits_.headerLines) {
                return refuse(431);
            }
            if (!takeHeader(data + lineStart_, lineSize)) {
                return state_;
            }
        }
        ++lines_;
        lineStart_ = scanned_;
    }
    if (size >= limits_.headBytes) {
        return refuse(431);
    }
    return State::Head;
}

bool RequestFrame::takeHeader(const char* line, size_t size) {
    // Split as the library splits: the name is all before the first colon, the value the rest
    // without the spaces and tabs around it.
    const auto* colon = static_cast<const char*>(std::memchr(line, ':', size));
    if (!colon) {
        return true;  // ignored, by the library too
    }
    const size_t nameSize = static_cast<size_t>(colon - line);
    const char* value = colon + 1;
    const char* valueEnd = line + size;
    while (value < valueEnd && isSpaceOrTab(*value)) {
        ++value;
    }
    while (valueEnd > value && isSpaceOrTab(valueEnd[-1])) {
        --valueEnd;
    }
    const size_t valueSize = static_cast<size_t>(valueEnd - value);
    if (equalsIgnoringCase(line, nameSize, "host")) {
        ++hosts_;
    } else if (equalsIgnoringCase(line, nameSize, "content-length")) {
        // Digits only: the library decodes escapes in values and reads a number up to the first
        // byte that is not a digit.
        if (valueSize == 0) {
            refuse(400);
            return false;
        }
        unsigned long long length = 0;
        for (const char* p = value; p < valueEnd; ++p) {
            if (*p < '0' || *p > '9') {
                refuse(400);
                return false;
            }
            // Anything past the bound is refused as too large; stop counting there.
            length = std::min<unsigned long long>(length * 10 + static_cast<unsigned>(*p - '0'),
                                                  limits_.bodyBytes + 1ULL);
        }
        if (sawLength_ && length != contentLength_) {
            refuse(400);
            return false;
        }
        sawLength_ = true;
        contentLength_ = length;
    } else if (equalsIgnoringCase(line, nameSize, "transfer-encoding")) {
        // The library knows chunks only, and only in the first such header.
        if (++encodings_ > 1 || !equalsIgnoringCase(value, valueSize, "chunked")) {
            refuse(400);
            return false;
        }
        chunked_ = true;
    }
    return true;
}

RequestFrame::State RequestFrame::endHead() {
    // Either framing could be taken by a reader, and either Host.
    if (hosts_ > 1 || (encodings_ > 0 && sawLength_)) {
        return refuse(400);
    }
    scanned_ = headLength_;
    lineStart_ = headLength_;
    if (chunked_) {
        return State::Body;
    }
    if (contentLength_ > limits_.bodyBytes) {
        return refuse(413);
    }
    length_ = headLength_ + static_cast<size_t>(contentLength_);
    return contentLength_ > 0 ? State::Body : State::Whole;
}

RequestFrame::State RequestFrame::advanceChunks(const char* data, size_t size) {
    const size_t limit = std::min(size, headLength_ + limits_.bodyBytes);
    for (;;) {
        switch (chunk_) {
            case Chunk::SizeLine: {
                size_t end = 0;
                const Line line = nextLine(data, limit, &end);
                if (line == Line::Partial) {
                    break;
                }
                if (line == Line::Bad) {
                    return refuse(400);
                }
                // Hex digits, then the end of the line or an extension after ";".
                size_t at = lineStart_;
                unsigned long long chunkSize = 0;
                for (int digit; at < end - 1 && (digit = hexValue(data[at])) >= 0; ++at) {
                    chunkSize = std::min<unsigned long long>(chunkSize * 16 + digit,
                                                             limits_.bodyBytes + 1ULL);
                }
                if (at == lineStart_ || (at != end - 1 && data[at] != ';')) {
                    return refuse(400);
                }
                if (chunkSize > limits_.bodyBytes) {
                    return refuse(413);
                }
                scanned_ = end + 1;
                lineStart_ = scanned_;
                chunkLeft_ = static_cast<size_t>(chunkSize);
                chunk_ = chunkSize == 0 ? Chunk::LastLine : Chunk::Data;
                continue;
            }
            case Chunk::Data: {
                const size_t taken = std::min(chunkLeft_, limit - scanned_);
                scanned_ += taken;
                chunkLeft_ -= taken;
                if (chunkLeft_ > 0) {
                    break;
                }
                chunk_ = Chunk::DataEnd;
                continue;
            }
            case Chunk::DataEnd:
            case Chunk::LastLine: {
                // After the last chunk the library takes no trailer lines: an empty line only.
                if (limit - scanned_ < 2) {
                    if (limit > scanned_ && data[scanned_] != '\r') {
                        return refuse(400);
                    }
                    break;
                }
                if (data[scanned_] != '\r' || data[scanned_ + 1] != '\n') {
                    return refuse(400);
                }
                scanned_ += 2;
                lineStart_ = scanned_;
                if (chunk_ == Chunk::LastLine) {
                    length_ = scanned_;
                    return State::Whole;
                }
                chunk_ = Chunk::SizeLine;
                continue;
            }
        }
        break;  // waiting for more
    }
    if (size >= headLength_ + limits_.bodyBytes) {
        return refuse(413);
    }
    return State::Body;
}

// The line that begins at lineStart_, read on from scanned_: Ready with the position of its
// "\n" in end, Partial when its end has not arrived (all up to limit is scanned then), Bad when
// it ends in a bare line feed. The library skips such a line, so its idea of where a head or a
// chunk ends would differ from anyone else's; a request line ending so gets one of its answers
// for every line that follows.
RequestFrame::Line RequestFrame::nextLine(const char* data, size_t limit, size_t* end) {
    const auto* newline =
        static_cast<const char*>(std::memchr(data + scanned_, '\n', limit - scanned_));
    if (!newline) {
        scanned_ = limit;
        return Line::Partial;
    }
    *end = static_cast<size_t>(newline - data);
    return *end == lineStart_ || data[*end - 1] != '\r' ? Line::Bad : Line::Ready;
}

RequestFrame::State RequestFrame::refuse(int status) {
    refusal_ = status;
    state_ = State::Refused;
    return state_;
}
