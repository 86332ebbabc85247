#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The process-wide configuration of the embedded browser: user agent, the name under which the
// bridge object appears in pages, Chromium switches, locale and cache folder. Read once by
// QCefContext when it starts the browser engine.
class QCefConfig {
  public:
    QCefConfig() = default;

    void setUserAgent(const QString& agent) { userAgent_ = agent; }
    QString userAgent() const { return userAgent_; }

    void setBridgeObjectName(const QString& name) { bridgeObjectName_ = name; }
    QString bridgeObjectName() const { return bridgeObjectName_; }

    // Only windowed rendering exists here; the flag is kept for callers that set it.
    void setWindowlessRenderingEnabled(bool enabled) { windowless_ = enabled; }
    bool windowlessRenderingEnabled() const { return windowless_; }

    void addCommandLineSwitch(const QString& name) { switches_.append({name, QString()}); }
    void addCommandLineSwitchWithValue(const QString& name, const QString& value) {
        switches_.append({name, value});
    }
    QList<QPair<QString, QString>> commandLineSwitches() const { return switches_; }

    void setLocale(const QString& locale) { locale_ = locale; }
    QString locale() const { return locale_; }

    void setCachePath(const QString& path) { cachePath_ = path; }
    QString cachePath() const { return cachePath_; }

  private:
    QString userAgent_;
    QString bridgeObjectName_ = QStringLiteral("CefViewClient");
    bool windowless_ = false;
    QList<QPair<QString, QString>> switches_;
    QString locale_;
    QString cachePath_;
};
