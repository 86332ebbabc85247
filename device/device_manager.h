#pragma once

#include "device/device_business_processor.h"
#include "device/device_connect_mgr.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QThread;
class DeviceConnectCheckThread;
class SessionActivity;

// The one object through which the desktop shell uses the mouse: it runs the packet processor
// on a thread of its own and the transport supervisor on the GUI thread, forwards their events
// as its own signals (emitted on the GUI thread), answers questions about the mouse and passes
// command frames to the active transport.
//
// Only the program of the login session at the screen acts on the mouse: while its session is
// not at the screen, the mouse's key and audio events are dropped (as they are read, and again
// as they are forwarded), nothing is written to the mouse and no link is attached or released;
// the active session's program may be using the same link.
class DeviceManager : public QObject {
    Q_OBJECT

  public:
    explicit DeviceManager(QObject* parent = nullptr);
    ~DeviceManager() override;

    // Seams for tests: the transports the supervisor creates and where the processor takes this
    // computer's identity from. Set before start().
    void setTransportFactories(DeviceConnectMgr::TransportFactory usb,
                               DeviceConnectMgr::TransportFactory ble);
    void setIdentitySource(DeviceBusinessProcessor::IdentitySource source);
    // The login session this program runs in (not owned; it must outlive this object). Set
    // before start(); without one the mouse is used at all times.
    void setSessionActivity(SessionActivity* activity);

    // Whether this program's session is at the screen (true without a session activity).
    bool isSessionActive() const { return session_active_; }

    void start();
    void stop();

    void writeData2Device(const uchar* data, int len);

    int getBattery();
    QString getSn();
    int getAudioType();
    int getDeviceType();
    QString getStatusJson();
    bool isDeviceType5();
    bool isDeviceType2();
    bool isConnected();
    bool isBleConnected();
    bool isUsbConnected();

    DeviceConnectMgr* connectMgr() const { return connect_mgr_.get(); }
    DeviceBusinessProcessor* processor() const { return processor_; }

  public slots:
    void onTransportDisconnected(int type);
    void onRequestResponseMessage(uchar d1, uchar d2, uchar d3);
    void onTransportThreadCreated(DeviceConnectCheckThread* thread);

  signals:
    void transportConnected(int type);
    void transportDisconnected(int type);
    void transportKeepConnected(int type);
    void transportKeepDisconnect(int type);
    void snChanged(QString sn);
    void batteryUpdated(int battery);
    void startRecognize(int eventCode);
    void sendAudioData(int eventCode, QByteArray data);
    void signalLaserDbclick();
    void deviceStatusChanged(QString json);
    void signalSingleVoice();
    // After the device layer has followed a change of the session (and at the first answer
    // that finds it at the screen).
    void sessionActiveChanged(bool active);

  private:
    void createProcessor();
    void createConnectMgr();
    void onSessionActiveChanged(bool active);

    DeviceConnectMgr::TransportFactory usb_factory_;
    DeviceConnectMgr::TransportFactory ble_factory_;
    DeviceBusinessProcessor::IdentitySource identity_source_;
    SessionActivity* session_activity_ = nullptr;
    bool session_active_ = true;

    std::unique_ptr<DeviceConnectMgr> connect_mgr_;
    std::unique_ptr<QThread> processor_thread_;
    // Lives on processor_thread_ and is deleted by its finished signal.
    DeviceBusinessProcessor* processor_ = nullptr;
};
