/*
 * Serves files from memory over loopback HTTP and shapes how each body arrives. One GET handler
 * counts the hit and copies the File under mutex_, then either answers an open-ended range at once
 * or gives httplib a provider. The library calls that provider again and again with the current
 * offset, and each call applies the cut, the hold, the pause and the chunk size. A held provider
 * sleeps on released_cv_ until release() or stop(). Call start() before url(), which needs the
 * bound port.
 */
#include "tests/fakes/file_server/fake_file_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

FakeFileServer::FakeFileServer() : server_(std::make_unique<httplib::Server>()) {}

FakeFileServer::~FakeFileServer() {
    stop();
}

void FakeFileServer::addFile(const std::string& path, File file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = std::move(file);
}

std::string FakeFileServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int FakeFileServer::hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // find() and not operator[], which would insert an entry and cannot be used in a const method.
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void FakeFileServer::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Never set back, so a release that comes before the delivery reaches its hold still
        // counts, as it does for later requests.
        released_ = true;
    }
    released_cv_.notify_all();
}

void FakeFileServer::release(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_paths_.insert(path);
    }
    released_cv_.notify_all();
}

// Returns false when the server is stopping, which tells the provider to drop the connection.
bool FakeFileServer::waitUnlessReleased(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    released_cv_.wait(
        lock, [&] { return released_ || released_paths_.count(path) > 0 || stopping_.load(); });
    return !stopping_.load();
}

bool FakeFileServer::start() {
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        File file;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the lookup, so requests answered with 404 are hits too.
            ++hits_[req.path];
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                res.set_content("<html><body>not found</body></html>", "text/html");
                return;
            }
            // A copy lets the lock go before a slow or held delivery, and a later addFile() does
            // not change a body already on its way.
            file = it->second;
        }
        // The library gives -1 for a missing end, so this takes only a single "bytes=N-"; other
        // ranges go on to the normal reply below. Pauses, cuts and holds do not apply to a range
        // answer.
        if (file.status == 200 && file.byteRanges && req.ranges.size() == 1 &&
            req.ranges.front().first >= 0 && req.ranges.front().second < 0) {
            // The rest of the file from an offset, or "nothing there" with the file's size.
            // The library would cut the body a second time.
            const auto from = static_cast<std::size_t>(req.ranges.front().first);
            const_cast<httplib::Request&>(req).ranges.clear();
            const std::string size = std::to_string(file.body.size());
            if (from >= file.body.size()) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + size);
            } else {
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(file.body.size() - 1) + "/" +
                                                    size);
                res.set_content(file.body.substr(from), "application/octet-stream");
            }
            return;
        }
        res.status = file.status;
        if (!file.contentDisposition.empty()) {
            res.set_header("Content-Disposition", file.contentDisposition);
        }
        if (!file.location.empty()) {
            res.set_header("Location", file.location);
        }
        // The provider runs after this handler has returned, so it needs shared ownership of the
        // file.
        auto shared = std::make_shared<File>(std::move(file));
        auto provide = [this, shared, path = req.path](std::size_t offset,
                                                       httplib::DataSink& sink) {
            const File& f = *shared;
            if (offset >= f.cutAfter && f.endAtCut) {
                sink.done();
                return true;
            }
            if (offset >= f.cutAfter) {
                return false;  // drops the connection
            }
            if (offset >= f.holdAfter && !waitUnlessReleased(path)) {
                return false;
            }
            // The first chunk goes out without a pause.
            if (offset > 0 && f.chunkDelayMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(f.chunkDelayMs));
            }
            if (stopping_.load()) {
                return false;
            }
            // With 10000 bytes, chunks of 4096 and cutAfter 5000, the writes are 0-4096 and
            // 4096-5000, and the next call cuts. A holdAfter of 3000 would end the first write at
            // 3000, so exactly that much is out before the wait.
            std::size_t end = std::min({f.body.size(), offset + f.chunkSize, f.cutAfter});
            if (offset < f.holdAfter && end > f.holdAfter) {
                end = f.holdAfter;
            }
            if (end > offset && !sink.write(f.body.data() + offset, end - offset)) {
                return false;
            }
            // A chunked body needs done() to send its closing chunk. With a length the library
            // stops by itself, and the untilClose wrapper below ends the body on its next call.
            if (end >= f.body.size() && !f.withLength && !f.untilClose) {
                sink.done();
            }
            return true;
        };
        if (shared->withLength) {
            res.set_content_provider(
                shared->body.size(), "application/octet-stream",
                [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return provide(offset, sink);
                });
        } else if (shared->untilClose) {
            res.set_content_provider(
                "application/octet-stream",
                [provide, shared](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= shared->body.size()) {
                        sink.done();
                        return true;
                    }
                    return provide(offset, sink);
                });
        } else {
            res.set_chunked_content_provider("application/octet-stream", provide);
        }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FakeFileServer::stop() {
    stopping_ = true;
    released_cv_.notify_all();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}
