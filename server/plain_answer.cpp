/*
 * Builds, as bytes ready to send, the 200 answers to plain requests for files and the bodiless
 * refusals. A request is parsed, its path resolved through the mount table, and the headers
 * written by hand to match the library's. A small body joins the headers in one buffer; a larger
 * one is handed over as an open file and a length. When the result is false the answer has not
 * been touched, so the request can still go to the library.
 */
#include "server/plain_answer.h"

#include <unistd.h>

#include <algorithm>

#include "server/simple_request.h"

namespace {

void appendHeader(const char* const (&header)[2], std::string* out) {
    *out += header[0];
    *out += ": ";
    *out += header[1];
    *out += "\r\n";
}

}  // namespace

bool preparePlainAnswer(const char* data, size_t size, const MountTable& mounts,
                        const AnswerTerms& terms, bool lastOnConnection, PlainAnswer* answer) {
    SimpleRequest request;
    if (!parseSimpleRequest(data, size, terms.origin, &request)) {
        return false;
    }
    ResolvedPath found = mounts.resolve(request.path);
    // Redirects, misses and compressed answers are rare enough to leave to the library, which
    // resolves the path again.
    if (found.kind != ResolvedPath::File ||
        (request.acceptsCompression && isCompressedType(found.contentType) &&
         static_cast<size_t>(found.size) <= kInlineFileBytes)) {
        return false;
    }
    const bool close = lastOnConnection || request.closeConnection;
    size_t length = static_cast<size_t>(found.size);
    const bool inlineBody = !request.head && length <= kInlineFileBytes;
    // Kept per thread so its memory is reused; only the first length bytes belong to this answer.
    thread_local std::string body;
    if (inlineBody) {
        body.resize(length);
        // Read before the headers are written, since Content-Length needs the final count: a file
        // of 500 bytes cut to 300 is announced and sent as 300.
        const ssize_t got = length > 0 ? ::pread(found.file->fd(), &body[0], length, 0) : 0;
        // A file that shrank since it was opened is answered as it is now.
        length = static_cast<size_t>(std::max<ssize_t>(0, got));
    }
    // The headers in the library's order, which sorts them by name.
    std::string& out = answer->bytes;
    out.clear();
    out += "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n";
    if (close) {
        out += "Connection: close\r\n";
    }
    out += "Content-Length: ";
    out += std::to_string(length);
    out += "\r\n";
    // The record headers are written apart to keep the name order: this one sorts between
    // Content-Length and Content-Type, the other after Keep-Alive.
    if (found.record) {
        appendHeader(kRecordHeaders[0], &out);
    }
    out += "Content-Type: ";
    out += found.contentType;
    out += "\r\n";
    if (!close) {
        out += "Keep-Alive: timeout=";
        out += std::to_string(terms.keepAliveSeconds);
        out += ", max=";
        out += std::to_string(terms.keepAliveRequests);
        out += "\r\n";
    }
    if (found.record) {
        appendHeader(kRecordHeaders[1], &out);
    }
    out += "\r\n";
    if (inlineBody) {
        out.append(body.data(), length);
        answer->file.reset();
        answer->fileLength = 0;
    } else if (request.head) {
        // A HEAD answer still announces the file's full size, but carries no body.
        answer->file.reset();
        answer->fileLength = 0;
    } else {
        answer->file = std::move(found.file);
        answer->fileLength = length;
    }
    answer->close = close;
    return true;
}

void prepareRefusal(int status, PlainAnswer* answer) {
    const char* reason = status == 413   ? "Payload Too Large"
                         : status == 431 ? "Request Header Fields Too Large"
                                         : "Bad Request";
    answer->bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    // Drops any file left from an earlier use of this answer.
    answer->file.reset();
    answer->fileLength = 0;
    answer->close = true;
}
