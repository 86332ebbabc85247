#pragma once

#include <QString>

#include "speech/realtime_asr_i.h"

class KorvanaTokenProvider;

// The client of the speech service's streaming recogniser: opens the websocket with the service
// token and the recognition language, interprets the service's "errCode" messages, passes
// results on unchanged and reconnects with a doubling back-off (1 s up to 30 s), also for a
// finished stream whose audio has not all gone out or been answered (a lost or cleanly closed
// connection, a failed token refresh, a finish before the first connection): the audio that no
// final result ("0", "10") has answered yet and "end" are sent on the new connection. A code
// outside the known table is fatal: no further connection is attempted until a connection still
// open delivers "1000". Lives on the GUI thread; the provider is shared and not owned.
class KorvanaStreamAsr : public RealtimeAsrI {
    Q_OBJECT
  public:
    static constexpr int kMaxBackoffMs = 30000;

    // The recogniser's waits. The defaults are the program's; tests shorten them.
    struct Delays {
        int firstConnectMs = 1000;    // from a start to the first connection attempt
        int initialBackoffMs = 1000;  // the back-off after an accepted stream or a new token
        int maxBackoffMs = kMaxBackoffMs;
    };

    explicit KorvanaStreamAsr(KorvanaTokenProvider* provider, QObject* parent = nullptr);
    ~KorvanaStreamAsr() override;

    // The service's language id for a recognition-language setting ("zh_cn" -> "0", ...); empty
    // for a value outside the table (exact, case-sensitive match).
    static QString languageToLanid(const QString& language);

    // Forgets the provider (its owner is going away); the recogniser then connects no more.
    void detachProvider();

    void setDelays(const Delays& delays);
    Delays delays() const { return delays_; }

    int backoffMs() const { return backoffMs_; }
    bool isFatal() const { return fatal_; }
    bool isWaitingForToken() const { return waitingForToken_; }
    QString sid() const { return sid_; }
    // Remaining time of the pending reconnect shot, -1 when none is armed.
    int reconnectRemainingMs() const;

    void connectSocketSignals() override;

  public slots:
    void onTokenReady(const QString& token);
    // A refresh failed: a stream that still needs its connection tries again on the back-off.
    void onTokenFailed();

  protected slots:
    void onWsConnected() override;
    void onWsDisconnected() override;
    void onWsError(QAbstractSocket::SocketError error) override;
    void onWsTextMessageReceived(const QString& message) override;
    void onReconnectTimeout() override;

  protected:
    QString wsUrl() override;
    void prepareConnect() override;
    void onStreamStopped() override;

  private:
    void connectWs();
    // Connects on a token that has just arrived, unless the service keeps refusing tokens.
    void connectWithNewToken();
    void doubleBackoffAndArm();
    // A running stream, or a finished one whose rest of audio, end text or answer is missing:
    // either needs a connection. A stopped stream needs none.
    bool wantsConnection() const;
    // The socket is opening or open: no second connection is started.
    bool socketInUse() const;

    KorvanaTokenProvider* provider_ = nullptr;
    Delays delays_;
    int backoffMs_ = 1000;
    bool fatal_ = false;
    bool waitingForToken_ = false;
    QString sid_;
    // Set when the service rejected the token: the socket is being closed so that the next
    // token reconnects.
    bool closingForToken_ = false;
    // "4010" answers since the last "1000".
    int rejectedInARow_ = 0;
};
