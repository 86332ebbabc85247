#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <QString>

#include "server/mount_table.h"

class LoopbackHttpServer;

// Serves the local web interface and the record folder to the embedded browser views over HTTP
// on the loopback address. Static files only; the port is picked by the system at start.
//
// Files are resolved over our own mount table rather than by the HTTP library's mount points:
// the table grows while requests are being served (the record folder is mounted again when the
// user picks a new one), and the library's table is not safe for that.
// Requests whose Host header is not this server's loopback address and port are refused, so a
// page of another site cannot reach the user's records through a rebound host name; connections
// of other accounts of the computer are closed unanswered; and under "/records" only the record
// files are served (see MountTable), never as a page.
class LocalWebServer {
  public:
    static LocalWebServer& instance();

    // Starts serving webRoot at "/" on 127.0.0.1; returns the port, or 0 on failure. A missing
    // webRoot leaves "/" unmounted, so that the mounts added later (the records) are served all
    // the same. A second start while running returns the current port and changes nothing.
    quint16 start(const QString& webRoot);
    // Adds a mount entry behind the earlier ones; false when stopped or the folder is missing.
    bool mount(const QString& mountPoint, const QString& folder);
    // "http://127.0.0.1:<port>", or empty while not running.
    QString baseUrl() const;
    quint16 port() const { return port_; }
    bool isRunning() const { return running_.load(); }
    // Stops listening and waits for the listen thread. Safe when not running; never call it
    // from a request handler.
    void stop();

    LocalWebServer() = default;
    ~LocalWebServer();
    LocalWebServer(const LocalWebServer&) = delete;
    LocalWebServer& operator=(const LocalWebServer&) = delete;

  private:
    void shutdownListenThread();
    void releaseServer();

    MountTable mounts_;
    std::unique_ptr<LoopbackHttpServer> server_;
    std::thread listen_thread_;
    quint16 port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> listen_done_{true};
};
