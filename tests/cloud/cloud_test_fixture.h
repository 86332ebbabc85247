#pragma once

#include <QDir>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "cloud/network_request.h"
#include "core/app_settings.h"
#include "core/endpoints.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"

// Shared set-up of the cloud client tests: a private home and configuration folder (so the
// settings store never touches the real one), the process's current folder in a temporary
// folder (the token cache lives there), a running fake cloud, short retry delays, and a record
// of every log line so that tests can check that no secret was logged.
namespace cloudtest {

inline const QString kPassPhrase = QStringLiteral("k7Qz1Lm9Xw3Rt5Vb");
inline const QString kSerial = QStringLiteral("SN-TEST-0001");

class LogRecorder {
  public:
    static LogRecorder& instance() {
        static LogRecorder recorder;
        return recorder;
    }
    void install() { previous_ = qInstallMessageHandler(&LogRecorder::handler); }
    QStringList lines() const {
        QMutexLocker locker(&mutex_);
        return lines_;
    }
    // Whether any line logged so far contains text.
    bool contains(const QString& text) const {
        QMutexLocker locker(&mutex_);
        for (const QString& line : lines_) {
            if (line.contains(text)) {
                return true;
            }
        }
        return false;
    }

  private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        LogRecorder& self = instance();
        {
            QMutexLocker locker(&self.mutex_);
            self.lines_.append(message);
        }
        if (self.previous_) {
            self.previous_(type, context, message);
        }
    }

    mutable QMutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

class Environment {
  public:
    // Call from initTestCase, before anything reads the settings.
    bool setUp() {
        if (!home_.isValid()) {
            return false;
        }
        qputenv("HOME", home_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
        QDir().mkpath(home_.filePath("work"));
        QDir::setCurrent(home_.filePath("work"));
        LogRecorder::instance().install();

        AppSettings& settings = AppSettings::instance();
        settings.setString(settings.device_serial_num, kSerial);

        CloudTimings timings;
        timings.retryLaterMs = 60;
        timings.tokenRetryMs = 40;
        timings.configRetryMs = 40;
        timings.configTransferTimeoutMs = 5000;
        timings.blockingTransferTimeoutMs = 5000;
        MouseNetworkRequest::setTimings(timings);
        return true;
    }

    // A fresh fake cloud for each test, with the client pointed at it, no cached token and
    // fresh attempt counters.
    FakeCloudServer& startServer() {
        server_ = std::make_unique<FakeCloudServer>(kPassPhrase);
        if (!server_->start()) {
            qFatal("fake cloud did not start");
        }
        Endpoints::instance().set(Endpoints::kApiBase, server_->baseUrl());
        Endpoints::instance().set(Endpoints::kTokenPassPhrase, kPassPhrase);
        QFile::remove(MouseNetworkRequest::tokenFilePath());
        MouseNetworkRequest::readTokenDatas();  // empties the token map
        MouseNetworkRequest::resetAttemptCounters();
        return *server_;
    }

    void stopServer() { server_.reset(); }
    FakeCloudServer& server() { return *server_; }
    QString path(const QString& name) const { return home_.filePath(name); }

  private:
    QTemporaryDir home_;
    std::unique_ptr<FakeCloudServer> server_;
};

}  // namespace cloudtest

Q_DECLARE_METATYPE(FakeCloudServer::Reply)
