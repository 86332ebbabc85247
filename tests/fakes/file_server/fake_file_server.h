#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// Serves release files on 127.0.0.1 at a free port, the way a download server might: with or
// without a length, with a Content-Disposition name, as an error or a redirect page, slowly, cut
// short, held after a first part until the test releases it, or ended only by closing the
// connection.
class FakeFileServer {
  public:
    struct File {
        std::string body;
        int status = 200;
        bool withLength = true;   // false: chunked, no Content-Length
        bool untilClose = false;  // with withLength false: neither, the body ends at the close
        bool byteRanges = true;   // answers "Range: bytes=N-" with 206 or 416
        bool endAtCut = false;    // chunked: end the body properly at cutAfter, not drop it
        std::string contentDisposition;             // sent as given when not empty
        std::string location;                       // Location header (redirects)
        std::size_t chunkSize = 4096;               // bytes per write
        int chunkDelayMs = 0;                       // pause between writes
        std::size_t cutAfter = std::string::npos;   // close the connection after this many bytes
        std::size_t holdAfter = std::string::npos;  // wait for a release after this many bytes
    };

    FakeFileServer();
    ~FakeFileServer();
    FakeFileServer(const FakeFileServer&) = delete;
    FakeFileServer& operator=(const FakeFileServer&) = delete;

    // Paths are decoded URL paths without the query.
    void addFile(const std::string& path, File file);
    bool start();
    void stop();
    // Lets held deliveries go on: all of them, or those of one path.
    void release();
    void release(const std::string& path);

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    int hits(const std::string& path) const;

  private:
    bool waitUnlessReleased(const std::string& path);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::set<std::string> released_paths_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, File> files_;
    std::map<std::string, int> hits_;
};
