#pragma once

// The web window for the fuzz targets of the bridge's exchanges: one window for the whole run,
// with stand-in views, and its settings, records and saved files in a scratch folder of its own
// (HOME, the XDG folders and the temporary folder point there). The desktop's answers are played
// here: the file dialogs answer as the target says, message boxes and typing do nothing, and the
// pages' downloads are answered from memory, so no request leaves the process.

#include "core/app_settings.h"
#include "tests/fakes/web_views/fake_aimain_factory.h"
#include "web/aimain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

// What the desktop answers to the next calls of the window, set by the target for each input.
struct Desk {
    bool dialogsAnswer = false;  // false: every dialog is cancelled
    QString saveFolder;          // a save dialog answers its proposed name in this folder
    QString folderAnswer;        // what the folder dialog answers
    enum class Reply { Fails, Empty, Picture, Text } reply = Reply::Fails;
};

// A reply whose body is in memory; it finishes from the event loop, as a network reply does.
class LocalReply : public QNetworkReply {
  public:
    LocalReply(const QNetworkRequest& request, Desk::Reply kind, QObject* parent)
        : QNetworkReply(parent) {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (kind == Desk::Reply::Fails) {
            setError(QNetworkReply::ContentNotFoundError, QStringLiteral("not found"));
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 404);
        } else {
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
            if (kind == Desk::Reply::Picture) {
                // A one-pixel PNG.
                body_ = QByteArray::fromBase64(
                    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGA"
                    "hKmMIQAAAABJRU5ErkJggg==");
            } else if (kind == Desk::Reply::Text) {
                body_ = QByteArrayLiteral("<html>not a picture</html>");
            }
        }
        QTimer::singleShot(0, this, [this] {
            setFinished(true);
            if (error() != QNetworkReply::NoError) {
                emit errorOccurred(error());
            }
            emit finished();
        });
    }
    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return body_.size() - read_ + QNetworkReply::bytesAvailable();
    }

  protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = qMin(max, static_cast<qint64>(body_.size() - read_));
        if (n <= 0) {
            return isFinished() ? -1 : 0;
        }
        std::memcpy(data, body_.constData() + read_, static_cast<size_t>(n));
        read_ += static_cast<int>(n);
        return n;
    }

  private:
    QByteArray body_;
    int read_ = 0;
};

class LocalNetworkManager : public QNetworkAccessManager {
  public:
    LocalNetworkManager(std::shared_ptr<Desk> desk, QObject* parent)
        : QNetworkAccessManager(parent), desk_(std::move(desk)) {}

  protected:
    QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override {
        return new LocalReply(request, desk_->reply, this);
    }

  private:
    std::shared_ptr<Desk> desk_;
};

class DeskFactory : public FakeAIMainFactory {
  public:
    DeskFactory(const QString& programFolder, std::shared_ptr<Desk> desk)
        : FakeAIMainFactory(programFolder), desk_(std::move(desk)) {}

    void typeText(const QByteArray&) override {}
    QString saveFileName(QWidget*, const QString&, const QString& proposed,
                         const QString&) override {
        const QString name = QFileInfo(proposed).fileName();
        if (!desk_->dialogsAnswer || name.isEmpty()) {
            return QString();
        }
        return desk_->saveFolder + QLatin1Char('/') + name;
    }
    QString existingFolder(QWidget*, const QString&, const QString&) override {
        return desk_->dialogsAnswer ? desk_->folderAnswer : QString();
    }
    void showInformation(QWidget*, const QString&, const QString&) override {}
    void showWarning(QWidget*, const QString&, const QString&) override {}
    QNetworkAccessManager* createNetworkManager(QObject* parent) override {
        return new LocalNetworkManager(desk_, parent);
    }

  private:
    std::shared_ptr<Desk> desk_;
};

struct WebWindow {
    QString scratch;  // HOME
    QString records;  // the record folder the window starts with, empty
    AIMain* window = nullptr;
    std::shared_ptr<FakeAIMainFactory::Record> views;
    std::shared_ptr<Desk> desk;
};

// The window and the application live until the process ends (never destroyed: the fuzzer
// leaves through exit(), and Qt's teardown order at exit is not what these targets test). The
// scratch folder is in memory where the machine has one: settings and records are written with
// a sync to disk each time.
inline WebWindow& webWindow() {
    static WebWindow* instance = [] {
        const QString memory = QStringLiteral("/dev/shm");
        static QTemporaryDir home((QFileInfo(memory).isDir() && QFileInfo(memory).isWritable()
                                       ? memory
                                       : QDir::tempPath()) +
                                  QStringLiteral("/zephrin-fuzz-XXXXXX"));
        if (!home.isValid()) {
            std::abort();
        }
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
        qputenv("TMPDIR", (home.path() + "/tmp").toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The work folder lives in the session's runtime folder, which must be private.
        QDir().mkpath(home.path() + "/run");
        QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toUtf8());
        QDir().mkpath(home.path() + "/tmp");
        QDir().mkpath(home.path() + "/program/dist");
        QFile index(home.path() + "/program/dist/index.html");
        if (!index.open(QIODevice::WriteOnly) || index.write("<html>local</html>") <= 0) {
            std::abort();
        }
        index.close();
        QDir().mkpath(home.path() + "/records");
        AppSettings& settings = AppSettings::instance();
        settings.setString(settings.record_save_path, home.path() + "/records");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        std::make_unique<QApplication>(argc, argv).release();
        auto* out = std::make_unique<WebWindow>().release();
        out->scratch = home.path();
        out->records = home.path() + "/records";
        out->desk = std::make_shared<Desk>();
        auto factory = std::make_unique<DeskFactory>(home.path() + "/program", out->desk);
        out->views = factory->record();
        out->window = std::make_unique<AIMain>(std::move(factory)).release();
        return out;
    }();
    return *instance;
}

// Runs what the dispatch queued, and what that queued in turn (a download's reply finishes
// after its request was sent).
inline void settle() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
    }
}

// Each "mousecef" event the window sent to a view must be a push message: a JSON object with
// type "push" and an action. The views' records are cleared; calls back the checker with each
// message for the target's own checks.
template <typename Check>
void takePushes(WebWindow& w, Check check) {
    for (FakePageView* view : w.views->views) {
        if (!view) {
            continue;
        }
        for (const QString& text : view->eventTexts(QStringLiteral("mousecef"))) {
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
            const QJsonObject message = document.object();
            if (!document.isObject() ||
                message.value(QStringLiteral("type")) != QLatin1String("push") ||
                message.value(QStringLiteral("action")).toString().isEmpty()) {
                std::abort();
            }
            check(message);
        }
        view->clearRecords();
    }
}

// The text of a push's payload member parsed: aborts unless it is a JSON object.
inline QJsonObject payloadObject(const QJsonObject& message, const QString& member) {
    const QJsonDocument document =
        QJsonDocument::fromJson(message.value(member).toString().toUtf8());
    if (!document.isObject()) {
        std::abort();
    }
    return document.object();
}

}  // namespace fuzz
