#pragma once

#include <QString>

class AIMain;
class PageView;
class QCefSetting;
class QWidget;

// What the web window takes from the program around it: its page views and the two side
// windows of the desktop shell (the no-device page and the settings dialog), which live above
// this subsystem. The defaults make real browser views and plain stand-in side windows; the hub
// installs a factory that makes the shell's windows, and tests one that makes recording views.
class AIMainFactory {
  public:
    AIMainFactory() = default;
    virtual ~AIMainFactory();
    AIMainFactory(const AIMainFactory&) = delete;
    AIMainFactory& operator=(const AIMainFactory&) = delete;

    // A page view loading url (nothing when empty), owned by parent.
    virtual PageView* createView(const QString& url, const QCefSetting* setting, QWidget* parent);
    // The page of the "No device" tab, created without a parent; the window owns it.
    virtual QWidget* createNoDevicePage();
    // The settings window, owned by window; null for none.
    virtual QWidget* createSettingsDialog(AIMain* window);
    // Connects the settings window's language, cache and update requests to the window (its
    // slot setLocalLanguage and its signals cacheCleared and UpdateSoftwareSignal).
    virtual void connectSettingsDialog(QWidget* dialog, AIMain* window);
    // Sets the side windows' texts again in the current interface language.
    virtual void retranslateSideWindows(QWidget* noDevicePage, QWidget* settingsDialog);
    // Whether the internet is reachable right now (the hub's reachability thread).
    virtual bool isInternetConnected() const;
    // The folder whose "dist" the loopback server serves: the program folder.
    virtual QString programFolder() const;
};
