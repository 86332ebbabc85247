#pragma once

#include <QByteArray>
#include <QString>

class AIMain;
class QNetworkAccessManager;
class QObject;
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

    // What the bridge's exchanges ask of the desktop; tests answer these themselves.
    // Types UTF-8 text into the window that has the keyboard focus.
    virtual void typeText(const QByteArray& utf8);
    // The save-file dialog: the chosen path, empty when cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& proposed,
                                 const QString& filter);
    // The folder dialog (folders only): the chosen folder, empty when cancelled.
    virtual QString existingFolder(QWidget* parent, const QString& title, const QString& start);
    // A modal message box with one OK button.
    virtual void showInformation(QWidget* parent, const QString& title, const QString& text);
    virtual void showWarning(QWidget* parent, const QString& title, const QString& text);
    // A network manager for the pages' downloads, owned by parent.
    virtual QNetworkAccessManager* createNetworkManager(QObject* parent);
};
