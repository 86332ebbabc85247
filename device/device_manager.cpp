#include "device/device_manager.h"

#include "device/device_connect_check_thread.h"
#include "kits/platform/session_activity.h"

#include <QDebug>
#include <QThread>

#include <utility>

DeviceManager::DeviceManager(QObject* parent)
    : QObject(parent),
      usb_factory_(DeviceConnectMgr::defaultUsbFactory()),
      ble_factory_(DeviceConnectMgr::defaultBleFactory()) {}

DeviceManager::~DeviceManager() {
    stop();
}

// Copied into the connection manager by createConnectMgr(), so a change takes effect at the next
// start().
void DeviceManager::setTransportFactories(DeviceConnectMgr::TransportFactory usb,
                                          DeviceConnectMgr::TransportFactory ble) {
    usb_factory_ = std::move(usb);
    ble_factory_ = std::move(ble);
}

void DeviceManager::setIdentitySource(DeviceBusinessProcessor::IdentitySource source) {
    identity_source_ = std::move(source);
}

void DeviceManager::setSessionActivity(SessionActivity* activity) {
    if (session_activity_ != nullptr) {
        disconnect(session_activity_, nullptr, this, nullptr);
    }
    session_activity_ = activity;
    session_active_ = activity == nullptr || activity->isActive();
    if (activity != nullptr) {
        connect(activity, &SessionActivity::activeChanged, this,
                &DeviceManager::onSessionActiveChanged);
    }
}

void DeviceManager::onSessionActiveChanged(bool active) {
    if (active == session_active_) {
        return;
    }
    session_active_ = active;
    if (processor_ != nullptr) {
        processor_->setInputAccepted(active);
        if (!active) {
            // A voice input or recording half-way in the processor is forgotten, as at a link
            // loss: whatever the mouse sends next belongs to the other session.
            QMetaObject::invokeMethod(processor_, "resetSession", Qt::QueuedConnection);
        }
    }
    if (connect_mgr_) {
        connect_mgr_->setLinkAllowed(active);
    }
    if (active) {
        qInfo() << "The session is at the screen: the mouse is used";
    } else {
        qInfo() << "The session is not at the screen: the mouse's events are dropped, nothing "
                   "is written to it and its link is left as it is";
    }
    emit sessionActiveChanged(active);
}

void DeviceManager::start() {
    if (processor_thread_ || connect_mgr_) {
        return;
    }
    // The processor first, so that every transport announced below finds it.
    createProcessor();
    createConnectMgr();
}

void DeviceManager::createProcessor() {
    processor_thread_ = std::make_unique<QThread>();
    processor_ = new DeviceBusinessProcessor;
    if (identity_source_) {
        processor_->setIdentitySource(identity_source_);
    }
    processor_->setInputAccepted(session_active_);
    processor_->moveToThread(processor_thread_.get());
    connect(processor_thread_.get(), &QThread::finished, processor_, &QObject::deleteLater);
    connect(processor_thread_.get(), &QThread::started, processor_,
            &DeviceBusinessProcessor::initCpuId);

    connect(processor_, &DeviceBusinessProcessor::snChangedSignal, this, &DeviceManager::snChanged);
    connect(processor_, &DeviceBusinessProcessor::batteryUpdated, this,
            &DeviceManager::batteryUpdated);
    // The processor may have read a key or audio packet just before the session left the
    // screen: what it sent is still on its way here and goes no further.
    connect(processor_, &DeviceBusinessProcessor::startRecognize, this, [this](int eventCode) {
        if (session_active_) {
            emit startRecognize(eventCode);
        }
    });
    connect(processor_, &DeviceBusinessProcessor::sendAudioData, this,
            [this](int eventCode, const QByteArray& data) {
                if (session_active_) {
                    emit sendAudioData(eventCode, data);
                }
            });
    connect(processor_, &DeviceBusinessProcessor::signaleLaserDbclick, this, [this] {
        if (session_active_) {
            emit signalLaserDbclick();
        }
    });
    connect(processor_, &DeviceBusinessProcessor::deviceStatusChanged, this,
            &DeviceManager::deviceStatusChanged);
    connect(processor_, &DeviceBusinessProcessor::signalSingleVoice, this, [this] {
        if (session_active_) {
            emit signalSingleVoice();
        }
    });
    processor_thread_->start(QThread::InheritPriority);
}

void DeviceManager::createConnectMgr() {
    connect_mgr_ = std::make_unique<DeviceConnectMgr>();
    connect_mgr_->setTransportFactories(usb_factory_, ble_factory_);
    connect_mgr_->setLinkAllowed(session_active_);
    connect(connect_mgr_.get(), &DeviceConnectMgr::transportThreadCreated, this,
            &DeviceManager::onTransportThreadCreated);
    connect(connect_mgr_.get(), &DeviceConnectMgr::deviceConnected, this,
            &DeviceManager::transportConnected);
    connect(connect_mgr_.get(), &DeviceConnectMgr::deviceDisconnected, this,
            &DeviceManager::onTransportDisconnected);
    connect(connect_mgr_.get(), &DeviceConnectMgr::deviceKeepConnected, this,
            &DeviceManager::transportKeepConnected);
    connect(connect_mgr_.get(), &DeviceConnectMgr::deviceKeepDisConnect, this,
            &DeviceManager::transportKeepDisconnect);
    connect_mgr_->start();
}

void DeviceManager::stop() {
    // Transports first: their threads post packets to the processor.
    if (connect_mgr_) {
        connect_mgr_->stop();
        connect_mgr_.reset();
    }
    if (processor_thread_) {
        processor_thread_->quit();
        // Waiting lets the deferred deletion of the processor finish, after which the pointer is
        // stale and is cleared.
        processor_thread_->wait();
        processor_thread_.reset();
        processor_ = nullptr;
    }
}

void DeviceManager::onTransportThreadCreated(DeviceConnectCheckThread* thread) {
    if (thread != nullptr && processor_ != nullptr) {
        // Emitted on the transport's thread and queued to the processor's, so packets of one
        // transport are handled one at a time in the order they were read.
        connect(thread, &DeviceConnectCheckThread::businessReceived, processor_,
                &DeviceBusinessProcessor::onBusiness);
    }
}

void DeviceManager::onTransportDisconnected(int type) {
    // Queued behind the packets already on their way, so a status report read before the loss
    // is handled before the session is reset.
    if (processor_ != nullptr) {
        QMetaObject::invokeMethod(processor_, "resetSession", Qt::QueuedConnection);
    }
    // Goes out without waiting for the queued reset, so getSn() may still return the old identity
    // for a moment.
    emit transportDisconnected(type);
}

void DeviceManager::onRequestResponseMessage(uchar d1, uchar d2, uchar d3) {
    if (connect_mgr_ && session_active_) {
        connect_mgr_->sendCommand(d1, d2, d3);
    }
}

void DeviceManager::writeData2Device(const uchar* data, int len) {
    if (connect_mgr_ && session_active_) {
        connect_mgr_->writeData2Device(data, len);
    }
}

int DeviceManager::getBattery() {
    if (processor_ == nullptr || !connect_mgr_) {
        return 0;
    }
    const int battery = processor_->getBattery();
    // A level of 0 from the processor counts as none reported, so the Bluetooth LE transport is
    // asked; the result is still 0 when that is not linked.
    return battery != 0 ? battery : connect_mgr_->getBleBattery();
}

QString DeviceManager::getSn() {
    return processor_ != nullptr ? processor_->getSn() : QString();
}

int DeviceManager::getAudioType() {
    return processor_ != nullptr ? processor_->getAudioType() : 0;
}

int DeviceManager::getDeviceType() {
    return processor_ != nullptr ? processor_->getDeviceType() : 0;
}

QString DeviceManager::getStatusJson() {
    return processor_ != nullptr ? processor_->getStatusJson() : QString();
}

bool DeviceManager::isDeviceType5() {
    return processor_ != nullptr && getDeviceType() == 5;
}

bool DeviceManager::isDeviceType2() {
    return processor_ != nullptr && getDeviceType() == 2;
}

// Asks the transports directly, so the answer can be newer than the last link signal.
bool DeviceManager::isConnected() {
    return connect_mgr_ && connect_mgr_->isConnected();
}

bool DeviceManager::isBleConnected() {
    return connect_mgr_ && connect_mgr_->isBleConnected();
}

bool DeviceManager::isUsbConnected() {
    return connect_mgr_ && connect_mgr_->isUsbConnected();
}
