/*
 * Applies one configuration to the process environment and to Qt WebEngine's default profile, in
 * an order the engine depends on: the Chromium flags are written first, then the profile is
 * obtained, then its settings are made. chromiumFlags only translates the configuration; the
 * constructor has the side effects. The finished object puts itself in g_context, which instance
 * returns and the destructor clears.
 */
#include "kits/qcefview/qcefcontext.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QWebEngineProfile>
#include <QtGlobal>

namespace {
QCefContext* g_context = nullptr;
}

void QCefContext::prepareApplication() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QStringList QCefContext::chromiumFlags(const QCefConfig& config, bool runningAsRoot) {
    QStringList flags;
    for (const auto& entry : config.commandLineSwitches()) {
        if (entry.first == QLatin1String("no-sandbox") && !runningAsRoot) {
            continue;
        }
        // An empty value counts as no value: lang with de gives --lang=de, while disable-gpu with
        // an empty value gives --disable-gpu.
        flags << (entry.second.isEmpty()
                      ? QStringLiteral("--%1").arg(entry.first)
                      : QStringLiteral("--%1=%2").arg(entry.first, entry.second));
    }
    if (!config.locale().isEmpty()) {
        flags << QStringLiteral("--lang=%1").arg(config.locale());
    }
    return flags;
}

// A null config means the defaults. The configuration is copied, so the caller's object may go
// afterwards.
QCefContext::QCefContext(QApplication* app, int argc, char** argv, const QCefConfig* config,
                         QObject* parent)
    : QObject(parent), config_(config ? *config : QCefConfig()) {
    Q_UNUSED(app);
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    const bool root = ::geteuid() == 0;
    // The engine reads its flags from the environment when the first profile is made, which is
    // just below; flags the user already set stay in front.
    QStringList flags = chromiumFlags(config_, root);
    const QByteArray existing = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!existing.isEmpty()) {
        flags.prepend(QString::fromLocal8Bit(existing));
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(' ').toLocal8Bit());
    if (root) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }

    profile_ = QWebEngineProfile::defaultProfile();
    if (!config_.userAgent().isEmpty()) {
        profile_->setHttpUserAgent(config_.userAgent());
    }
    if (!config_.locale().isEmpty()) {
        profile_->setHttpAcceptLanguage(config_.locale());
    }
    if (!config_.cachePath().isEmpty()) {
        const QString path = QDir::fromNativeSeparators(config_.cachePath());
        profile_->setPersistentStoragePath(path);
        profile_->setCachePath(path);
    }
    g_context = this;
}

QCefContext::~QCefContext() {
    // If a later instance has taken over the pointer, it must stay.
    if (g_context == this) {
        g_context = nullptr;
    }
}

QCefContext* QCefContext::instance() {
    return g_context;
}
