#pragma once

#include <QObject>
#include <QStringList>

#include "kits/qcefview/qcefconfig.h"

class QApplication;
class QWebEngineProfile;

// The browser engine for the life of the program: applies a QCefConfig to the default web
// profile (user agent, accept-language, storage and cache folder) and hands the switches to
// Chromium. One instance, created after the application object and before any view.
class QCefContext : public QObject {
    Q_OBJECT
  public:
    // Must run before the application object exists: the engine shares OpenGL contexts with Qt.
    static void prepareApplication();

    QCefContext(QApplication* app, int argc, char** argv, const QCefConfig* config,
                QObject* parent = nullptr);
    ~QCefContext() override;

    static QCefContext* instance();
    const QCefConfig& config() const { return config_; }
    QWebEngineProfile* profile() const { return profile_; }

    // The Chromium flags a configuration turns into. Chromium's sandbox protects the user from
    // remote pages, so "no-sandbox" is passed only when running as root, where Chromium refuses
    // to start otherwise.
    static QStringList chromiumFlags(const QCefConfig& config, bool runningAsRoot);

  private:
    QCefConfig config_;
    QWebEngineProfile* profile_ = nullptr;
};
