#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class AIMain;
class ConnectThread;
class DeviceManager;
class MainMenuWidget;
class MouseNetworkRequest;
class QObject;
class SessionActivity;

// What the hub builds and the outside effects it has, behind one small interface, so that the
// hub's tests can stand in for the mouse, the network, the browser, the keyboard and the clock.
// The program uses RealHubFactory.
class HubFactory {
  public:
    virtual ~HubFactory() = default;

    // The device facade with its transports, not started yet.
    virtual DeviceManager* createDeviceManager(QObject* parent) = 0;
    // The reachability thread, not started yet; it has no parent.
    virtual ConnectThread* createConnectThread() = 0;
    virtual MouseNetworkRequest* createCloudClient(QObject* parent) = 0;
    // The web window (the process-wide one in the program).
    virtual AIMain* webWindow() = 0;
    // The process-wide mode window with the single-instance listener; null for none.
    virtual MainMenuWidget* modeWindow() = 0;
    // Types text into the window that has the keyboard focus.
    virtual void typeText(const QString& text) = 0;
    // Runs step once after ms milliseconds on the GUI thread, unless context is gone by then.
    virtual void singleShot(int ms, QObject* context, std::function<void()> step) = 0;
    // Follows whether the login session of this process is at the screen; not started yet.
    virtual SessionActivity* createSessionActivity(QObject* parent);
    // The wall clock of the catch-up throttle.
    virtual QDateTime now() const;
    // Starts program detached from this process with the given arguments (each one word, never
    // parsed by a shell); returns whether it started.
    virtual bool startDetached(const QString& program, const QStringList& arguments);
};
