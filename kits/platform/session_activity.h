#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Whether the login session this program runs in is the one at the screen, as systemd-logind
// tells it (org.freedesktop.login1 on the system bus).
//
// Several accounts may be signed in at once, each with a copy of the program of its own, while
// the system's devices are shared by all of them: only the program of the session at the screen
// should act on them. start() finds the session of this process and follows the session's
// "Active" property through its PropertiesChanged signal (reading it anew where the signal only
// says that it changed).
//
// The session is asked for by this process's id, which logind resolves itself and which nothing
// inherited can make wrong. A process outside every session (the user's service manager starts
// programs that way) falls back on the session named by $XDG_SESSION_ID, which that manager
// hands on from the session that started it. Without logind to ask (no system bus, no such
// service, no session for this process) the session counts as active at all times, which is
// how the program behaves without this class, and the log says so once.
//
// Everything runs on the thread that owns the object; no call blocks it.
class SessionActivity : public QObject {
    Q_OBJECT

  public:
    enum class State {
        Unknown,  // start() has not had its answer yet
        Active,
        Inactive,
        NoLogind,  // nothing to follow: counts as active
    };

    // Asks on the system bus.
    explicit SessionActivity(QObject* parent = nullptr);
    explicit SessionActivity(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SessionActivity() override;

    // Starts the look-up (once); its answer and every later change come as activeChanged.
    void start();

    // True while the session is at the screen, and at all times without logind; false until
    // the look-up has answered.
    bool isActive() const;
    State state() const { return state_; }
    // The followed session's object path, empty while none is followed.
    QString sessionPath() const { return session_path_; }

  signals:
    void activeChanged(bool active);

  private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

  private:
    void lookUpByProcess();
    void lookUpBySessionId(const QString& id);
    void follow(const QString& path, const QString& foundBy);
    void readActive();
    void setState(State state);
    void noLogind(const QString& why);

    QDBusConnection bus_;
    bool started_ = false;
    State state_ = State::Unknown;
    QString session_path_;
    // Counts the values the signal has carried: a read that was asked for before the latest of
    // them answers with an older value and is dropped.
    quint64 generation_ = 0;
};
