#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "server/mount_table.h"

// Files up to this size go out in the answer itself; larger ones are sent from the file.
constexpr size_t kInlineFileBytes = 64 * 1024;

// How the server answers on a connection: the origin a request must name and its keep-alive
// terms.
struct AnswerTerms {
    std::string origin;  // "127.0.0.1:<port>"
    time_t keepAliveSeconds = 0;
    size_t keepAliveRequests = 0;
};

// An answer to a plain request for a file, written as the HTTP library writes its answers.
struct PlainAnswer {
    std::string bytes;               // the head, and the body of a small file
    std::shared_ptr<OpenFile> file;  // a larger file, sent from its start after bytes
    size_t fileLength = 0;
    bool close = false;  // the connection ends after this answer
};

// Prepares the answer to the request at the start of data when it is a plain request (see
// parseSimpleRequest) for a file whose answer the library would send as it is, not compressed;
// false when the library is to answer it. lastOnConnection closes the connection after it.
bool preparePlainAnswer(const char* data, size_t size, const MountTable& mounts,
                        const AnswerTerms& terms, bool lastOnConnection, PlainAnswer* answer);
// The answer to a request refused before the library reads it (400, 413 or 431), as the
// library writes its own refusals on a connection it closes.
void prepareRefusal(int status, PlainAnswer* answer);
