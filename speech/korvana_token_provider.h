#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

#include "speech/korvana_credentials.h"

// Turns the speech-service credentials into an access token with one signed HTTP request, keeps
// the token with its expiry and hands it to the recognisers. It lives on the recognition
// manager's token thread, but a refresh runs on whichever thread calls requestRefresh (the token
// thread for queued calls, the GUI thread or a transcription thread for direct ones); only one
// refresh runs at a time across all of them. Each refresh uses a network access object of its
// own thread, and every request is bounded by a time-out so that a service that never answers
// cannot block later refreshes.
class KorvanaTokenProvider : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDefaultRequestTimeoutMs = 15000;

    explicit KorvanaTokenProvider(QObject* parent = nullptr);

    // The cached token while more than 60 s remain before its stored expiry, else empty. Never
    // starts a refresh.
    QString token() const;
    // Replaces the account and forgets the token; does not refresh.
    void setCredentials(const KorvanaCredentials& credentials);
    KorvanaCredentials credentials() const;

    // Seconds since the epoch; tests inject a fixed clock.
    void setClock(std::function<qint64()> clock);
    void setRequestTimeoutMs(int ms);
    // Stored expiry (seconds since the epoch, 60 s before the service's), 0 without a token.
    qint64 storedExpiry() const;
    bool isRefreshing() const { return refreshing_.load(); }

    // Aborts any request in flight on any thread (used when the owner shuts down).
    void abortRequests();

  public slots:
    void requestRefresh();
    void invalidate();

  signals:
    void tokenReady(const QString& token);
    void tokenFailed(int code, const QString& msg);
    // Internal: reaches each running request on its own thread.
    void abortRequested();

  private:
    void doRefresh();
    qint64 now() const;

    mutable QMutex mutex_;
    KorvanaCredentials credentials_;
    QString token_;
    qint64 expiry_ = 0;
    std::function<qint64()> clock_;
    int requestTimeoutMs_ = kDefaultRequestTimeoutMs;
    std::atomic_bool refreshing_{false};
};
