/*
 * Follows logind through a chain of asynchronous D-Bus calls: start() looks the session up by
 * process id, if need be by session id, and hands the path to follow(), which subscribes to
 * changes and then asks for the first value. Both the answers to reads and the change signals end
 * in setState(), the one place that writes state_ and emits activeChanged. A read's answer and a
 * signal can cross on the way, and generation_ decides which of them counts. Where the chain
 * breaks before any value is known, noLogind() ends it.
 */
#include "kits/platform/session_activity.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kActive = QStringLiteral("Active");
const QString kNoSessionForPid = QStringLiteral("org.freedesktop.login1.NoSessionForPID");

// logind answers at once; one that hangs leaves the program as it would be without logind.
constexpr int kCallTimeoutMs = 5000;

// Takes off one QDBusVariant wrapper if there is one, so that toBool() sees the value inside; on
// the wrapper itself toBool() would give false whatever it holds.
QVariant plain(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusVariant>()) {
        return value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

SessionActivity::SessionActivity(QObject* parent)
    : SessionActivity(QDBusConnection::systemBus(), parent) {}

SessionActivity::SessionActivity(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {}

SessionActivity::~SessionActivity() {
    // The path is set only after the subscription succeeded, so a non-empty one means there is a
    // subscription to undo. The arguments must stay the same as those of the connect in follow().
    if (!session_path_.isEmpty()) {
        bus_.disconnect(kService, session_path_, kPropertiesInterface,
                        QStringLiteral("PropertiesChanged"), this,
                        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    }
}

bool SessionActivity::isActive() const {
    return state_ == State::Active || state_ == State::NoLogind;
}

void SessionActivity::start() {
    if (started_) {
        return;
    }
    // Set before the outcome is known, so a look-up that failed is not tried again by a second
    // call.
    started_ = true;
    if (!bus_.isConnected()) {
        // This answer comes inside start() itself, not from the event loop: a receiver connected
        // to activeChanged only after start() would miss it.
        noLogind(QStringLiteral("no system bus"));
        return;
    }
    lookUpByProcess();
}

void SessionActivity::lookUpByProcess() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                       QStringLiteral("GetSessionByPID"));
    // applicationPid() is a 64-bit integer and would be sent as one; GetSessionByPID takes an
    // unsigned 32-bit argument, and D-Bus matches types exactly.
    call << static_cast<uint>(QCoreApplication::applicationPid());
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                if (!reply.isError()) {
                    follow(reply.value().path(), QStringLiteral("by this process"));
                    return;
                }
                const QDBusError error = reply.error();
                const QString id = qEnvironmentVariable("XDG_SESSION_ID");
                // Only "no session for this process" is worth a second question. A time-out or an
                // absent service ends the search here, whatever the variable holds.
                if (error.name() == kNoSessionForPid && !id.isEmpty()) {
                    lookUpBySessionId(id);
                    return;
                }
                noLogind(error.name() + QStringLiteral(": ") + error.message());
            });
}

void SessionActivity::lookUpBySessionId(const QString& id) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                       QStringLiteral("GetSession"));
    call << id;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                if (reply.isError()) {
                    noLogind(QStringLiteral("no login session for this process, and ") +
                             reply.error().name() + QStringLiteral(" for $XDG_SESSION_ID"));
                    return;
                }
                follow(reply.value().path(), QStringLiteral("by $XDG_SESSION_ID"));
            });
}

// Reached at most once per object, since start() runs a single look-up and each of its branches
// ends in one place; there is never an earlier subscription to replace.
void SessionActivity::follow(const QString& path, const QString& foundBy) {
    // Followed before the first read, so that no change falls between the two.
    if (!bus_.connect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                      this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)))) {
        noLogind(QStringLiteral("cannot follow ") + path + QStringLiteral(": ") +
                 bus_.lastError().message());
        return;
    }
    // Must be set before readActive(), which addresses its call to this path.
    session_path_ = path;
    qInfo().noquote() << "Login session" << path << "(found" << foundBy
                      << "): followed for whether it is at the screen";
    readActive();
}

void SessionActivity::readActive() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, session_path_,
                                                       kPropertiesInterface, QStringLiteral("Get"));
    call << kSessionInterface << kActive;
    // Remembered to compare when the answer comes. Say the read goes out at 0 and a signal then
    // brings Active = false, making the count 1: the answer still carries 0, is dropped, and the
    // state stays Inactive.
    const quint64 generation = generation_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != generation_) {
                    return;
                }
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                if (reply.isError()) {
                    // With no value known yet, a failed read would leave isActive() false, so it
                    // counts as having no logind. The subscription stays in place, and a later
                    // signal can still set Active or Inactive.
                    if (state_ == State::Unknown) {
                        noLogind(QStringLiteral("cannot read Active: ") + reply.error().name());
                    } else {
                        qWarning().noquote()
                            << "Login session: cannot read Active:" << reply.error().name()
                            << "; it stays as it was";
                    }
                    return;
                }
                setState(reply.value().variant().toBool() ? State::Active : State::Inactive);
            });
}

void SessionActivity::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                          const QStringList& invalidated) {
    // The signal is subscribed to by object path, and it names the interface whose properties
    // changed; those of other interfaces are passed over.
    if (interface != kSessionInterface) {
        return;
    }
    const auto value = changed.constFind(kActive);
    if (value != changed.constEnd()) {
        ++generation_;
        setState(plain(value.value()).toBool() ? State::Active : State::Inactive);
    } else if (invalidated.contains(kActive)) {
        // Counted before readActive() takes its copy: the new read is then the current one, while
        // a read still under way is dropped.
        ++generation_;
        readActive();
    }
}

// Compares what isActive() says, not the states: Unknown to Inactive or Active to NoLogind is
// silent, Unknown to NoLogind emits true. The state is stored before the signal, so a receiver
// that asks isActive() gets the new value.
void SessionActivity::setState(State state) {
    const bool was = isActive();
    state_ = state;
    if (isActive() != was) {
        emit activeChanged(isActive());
    }
}

void SessionActivity::noLogind(const QString& why) {
    qInfo().noquote() << "No login session to follow (" + why +
                             "): the program acts as if its session were at the screen";
    setState(State::NoLogind);
}
