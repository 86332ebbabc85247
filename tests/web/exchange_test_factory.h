#pragma once

// Stand-in views plus the desktop answers the bridge's exchanges ask for: the typer, the file
// and folder dialogs and the message boxes write down what they were given and answer what the
// test queued; network managers can send https requests to a loopback http server.

#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>

#include "tests/fakes/web_views/fake_aimain_factory.h"

// Sends https requests of the pages as plain http, so a loopback server can answer them.
class PlainHttpManager : public QNetworkAccessManager {
  public:
    using QNetworkAccessManager::QNetworkAccessManager;

  protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* data) override {
        QNetworkRequest plain(request);
        QUrl url = request.url();
        if (url.scheme() == QLatin1String("https")) {
            url.setScheme(QStringLiteral("http"));
            plain.setUrl(url);
        }
        return QNetworkAccessManager::createRequest(op, plain, data);
    }
};

class ExchangeTestFactory : public FakeAIMainFactory {
  public:
    struct Dialog {
        QString title;
        QString proposed;  // proposed file, or start folder
        QString filter;
    };
    struct Desk {
        QList<QByteArray> typed;
        QList<Dialog> dialogs;
        QStringList answers;   // what the next dialogs answer, in order; empty: cancelled
        QStringList messages;  // "title|text" of each message box
        bool plainHttp = false;
    };

    explicit ExchangeTestFactory(const QString& programFolder)
        : FakeAIMainFactory(programFolder), desk_(std::make_shared<Desk>()) {}

    std::shared_ptr<Desk> desk() const { return desk_; }

    void typeText(const QByteArray& utf8) override { desk_->typed << utf8; }
    QString saveFileName(QWidget*, const QString& title, const QString& proposed,
                         const QString& filter) override {
        desk_->dialogs << Dialog{title, proposed, filter};
        return desk_->answers.isEmpty() ? QString() : desk_->answers.takeFirst();
    }
    QString existingFolder(QWidget*, const QString& title, const QString& start) override {
        desk_->dialogs << Dialog{title, start, QString()};
        return desk_->answers.isEmpty() ? QString() : desk_->answers.takeFirst();
    }
    void showInformation(QWidget*, const QString& title, const QString& text) override {
        desk_->messages << title + "|" + text;
    }
    void showWarning(QWidget*, const QString& title, const QString& text) override {
        desk_->messages << title + "|" + text;
    }
    QNetworkAccessManager* createNetworkManager(QObject* parent) override {
        return desk_->plainHttp ? new PlainHttpManager(parent) : new QNetworkAccessManager(parent);
    }

  private:
    std::shared_ptr<Desk> desk_;
};
