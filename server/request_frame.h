#pragma once

#include <cstddef>

// Where one request on a connection ends, read as the HTTP library reads it (lines end at "\n",
// the head at the first empty line, the body by its Content-Length or its chunks), and whether
// it is refused before anyone answers it: a request whose end two readers could see in
// different places, or one larger than its bounds. A connection is read on only after the
// whole request is known, so no byte of a body is ever taken for a request of its own.
//
// Fed the bytes of the request from its first byte, and perhaps more after it, each time more
// have arrived; it goes on where it stopped, so a request arriving a byte at a time costs no
// more than one arriving whole.
class RequestFrame {
  public:
    struct Limits {
        size_t headBytes;    // the request line, the header lines and the empty line
        size_t headerLines;  // header lines, not counting the request line
        size_t bodyBytes;    // the body as sent, chunk sizes included
    };
    enum class State { Head, Body, Whole, Refused };

    explicit RequestFrame(const Limits& limits) : limits_(limits) {}

    // data holds the request from its first byte; size only grows from one call to the next
    // until reset.
    State advance(const char* data, size_t size);
    // For the next request, which begins where this one ended.
    void reset();

    State state() const { return state_; }
    // Bytes of the head, once the body (or the whole request) is being read.
    size_t headLength() const { return headLength_; }
    // Bytes of the whole request, once it is whole.
    size_t length() const { return length_; }
    // The answer's status for a refused request: 400, 413 or 431.
    int refusal() const { return refusal_; }

  private:
    enum class Chunk { SizeLine, Data, DataEnd, LastLine };
    enum class Line { Partial, Bad, Ready };

    State advanceHead(const char* data, size_t size);
    State advanceChunks(const char* data, size_t size);
    Line nextLine(const char* data, size_t limit, size_t* end);
    State endHead();
    bool takeHeader(const char* line, size_t size);
    State refuse(int status);

    Limits limits_;
    State state_ = State::Head;
    size_t scanned_ = 0;  // bytes of the head or the body looked at
    size_t lineStart_ = 0;
    size_t lines_ = 0;  // the request line included
    size_t hosts_ = 0;
    size_t encodings_ = 0;
    bool chunked_ = false;
    bool sawLength_ = false;
    unsigned long long contentLength_ = 0;
    size_t headLength_ = 0;
    size_t length_ = 0;
    Chunk chunk_ = Chunk::SizeLine;
    size_t chunkLeft_ = 0;
    int refusal_ = 0;
};
