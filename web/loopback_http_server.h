#pragma once

#include <string>

#include <httplib.h>

#include "web/mount_table.h"

// The HTTP library's server, serving the mount table's files on connections of its own: a
// plain request for a file is answered without the library's full parsing, and the rest by
// the library through the same connection. Answers are the same either way.
class LoopbackHttpServer final : public httplib::Server {
  public:
    explicit LoopbackHttpServer(const MountTable& mounts);

    // The Host header a request must carry to be served ("127.0.0.1:<port>"); set before
    // listening.
    void setOrigin(const std::string& hostAndPort);

  private:
    bool process_and_close_socket(socket_t sock) override;
    // Answers the request at the start of the stream's input when it is a plain request for a
    // file; false, having read nothing, when the library is to answer it.
    bool answerPlainRequest(httplib::Stream& stream, bool lastOnConnection, bool* served,
                            bool* closed);
    void handleRequest(const httplib::Request& req, httplib::Response& res) const;

    const MountTable& mounts_;
    std::string origin_;
};
