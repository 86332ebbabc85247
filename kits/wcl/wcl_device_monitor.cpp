/*
 * Turns four D-Bus signal subscriptions and a service watcher into one event, OnDevicesChanged.
 * The constructor subscribes, each slot filters its message and emits at most once, and the
 * destructor removes the subscriptions. No device state is kept between signals, so an event is a
 * hint: the receiver has to query bluetoothd for the actual state.
 */
#include "kits/wcl/wcl_device_monitor.h"

#include "kits/wcl/bluez_objects.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QRegularExpression>

namespace {

const QString kInterfacesAdded = QStringLiteral("InterfacesAdded");
const QString kInterfacesRemoved = QStringLiteral("InterfacesRemoved");
const QString kPropertiesChanged = QStringLiteral("PropertiesChanged");

// An absent property counts as false. In a PropertiesChanged map absence only means that the
// property did not change, so false from here does not prove that a link is down.
bool isTrue(const QVariantMap& properties, const QString& name) {
    const auto value = properties.constFind(name);
    return value != properties.cend() && value.value().toBool();
}

}  // namespace

CwclDeviceMonitor::CwclDeviceMonitor(QObject* parent) : QObject(parent) {
    QDBusConnection connection = wcl::bluez::bus();
    connection.connect(wcl::bluez::kService, QStringLiteral("/"),
                       wcl::bluez::kObjectManagerInterface, kInterfacesAdded, this,
                       SLOT(onInterfacesAdded(QDBusMessage)));
    connection.connect(wcl::bluez::kService, QStringLiteral("/"),
                       wcl::bluez::kObjectManagerInterface, kInterfacesRemoved, this,
                       SLOT(onInterfacesRemoved(QDBusMessage)));
    // Only the two interfaces' property changes reach this process (arg0 is matched on the bus).
    connection.connect(wcl::bluez::kService, QString(), wcl::bluez::kPropertiesInterface,
                       kPropertiesChanged, {wcl::bluez::kDeviceInterface}, QString(), this,
                       SLOT(onDeviceChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    connection.connect(wcl::bluez::kService, QString(), wcl::bluez::kPropertiesInterface,
                       kPropertiesChanged, {wcl::bluez::kAdapterInterface}, QString(), this,
                       SLOT(onAdapterChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    // Only the service's appearance is watched. Its objects may have changed completely across a
    // restart, so the caller gets one general event and searches again.
    service_watcher_ = std::make_unique<QDBusServiceWatcher>(
        wcl::bluez::kService, connection, QDBusServiceWatcher::WatchForRegistration);
    connect(service_watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this,
            &CwclDeviceMonitor::onServiceRegistered);
}

CwclDeviceMonitor::~CwclDeviceMonitor() {
    // The arguments have to match those of the constructor's connect calls, because Qt finds the
    // subscription to remove by them. A subscription added there needs its counterpart here.
    QDBusConnection connection = wcl::bluez::bus();
    connection.disconnect(wcl::bluez::kService, QStringLiteral("/"),
                          wcl::bluez::kObjectManagerInterface, kInterfacesAdded, this,
                          SLOT(onInterfacesAdded(QDBusMessage)));
    connection.disconnect(wcl::bluez::kService, QStringLiteral("/"),
                          wcl::bluez::kObjectManagerInterface, kInterfacesRemoved, this,
                          SLOT(onInterfacesRemoved(QDBusMessage)));
    connection.disconnect(wcl::bluez::kService, QString(), wcl::bluez::kPropertiesInterface,
                          kPropertiesChanged, {wcl::bluez::kDeviceInterface}, QString(), this,
                          SLOT(onDeviceChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    connection.disconnect(wcl::bluez::kService, QString(), wcl::bluez::kPropertiesInterface,
                          kPropertiesChanged, {wcl::bluez::kAdapterInterface}, QString(), this,
                          SLOT(onAdapterChanged(QString, QVariantMap, QStringList, QDBusMessage)));
}

// The pattern is anchored at the end of the path, so an object below a device does not match:
// /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF gives the address AA:BB:CC:DD:EE:FF, the same path
// followed by /service0010 gives 0. The underscores become colons because parseAddress takes the
// colon form.
uint64_t CwclDeviceMonitor::deviceAddress(const QString& path) {
    static const QRegularExpression device(
        QStringLiteral("/dev_([0-9A-Fa-f]{2}(?:_[0-9A-Fa-f]{2}){5})$"));
    const QRegularExpressionMatch match = device.match(path);
    if (!match.hasMatch()) {
        return 0;
    }
    uint64_t address = 0;
    wcl::bluez::parseAddress(match.captured(1).replace(QLatin1Char('_'), QLatin1Char(':')),
                             address);
    return address;
}

void CwclDeviceMonitor::onInterfacesAdded(const QDBusMessage& message) {
    QString path;
    wcl::bluez::InterfaceMap interfaces;
    if (!wcl::bluez::readInterfacesAdded(message, path, interfaces)) {
        return;
    }
    // GATT objects come and go by the dozen with every link: only devices and adapters count.
    const auto device = interfaces.constFind(wcl::bluez::kDeviceInterface);
    if (device != interfaces.cend()) {
        emit OnDevicesChanged(this, deviceAddress(path),
                              isTrue(device.value(), QStringLiteral("Connected")));
    } else if (interfaces.contains(wcl::bluez::kAdapterInterface)) {
        emit OnDevicesChanged(this, 0, false);
    }
}

void CwclDeviceMonitor::onInterfacesRemoved(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2) {
        return;
    }
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    const QStringList interfaces = arguments.at(1).toStringList();
    // The list names the interfaces taken off the object. The loss of a GATT interface alone is
    // ignored, as it is when one is added.
    if (interfaces.contains(wcl::bluez::kDeviceInterface)) {
        emit OnDevicesChanged(this, deviceAddress(path), false);
    } else if (interfaces.contains(wcl::bluez::kAdapterInterface)) {
        emit OnDevicesChanged(this, 0, false);
    }
}

void CwclDeviceMonitor::onDeviceChanged(const QString& interface, const QVariantMap& changed,
                                        const QStringList& /*invalidated*/,
                                        const QDBusMessage& message) {
    if (interface != wcl::bluez::kDeviceInterface) {
        return;
    }
    static const QStringList kWatched{QStringLiteral("Connected"), QStringLiteral("Paired"),
                                      QStringLiteral("Name"), QStringLiteral("Alias"),
                                      QStringLiteral("ServicesResolved")};
    bool relevant = false;
    for (const QString& name : kWatched) {
        relevant = relevant || changed.contains(name);
    }
    if (!relevant) {
        return;
    }
    // Judged from this message alone: Connected = true gives true, while Connected = false or a
    // new Alias gives false, the latter even when the device is connected. A receiver must not
    // read false as a lost link.
    const bool linkUp = isTrue(changed, QStringLiteral("Connected")) ||
                        isTrue(changed, QStringLiteral("ServicesResolved"));
    emit OnDevicesChanged(this, deviceAddress(message.path()), linkUp);
}

void CwclDeviceMonitor::onAdapterChanged(const QString& interface, const QVariantMap& changed,
                                         const QStringList& /*invalidated*/,
                                         const QDBusMessage& /*message*/) {
    // The key is tested and not its value, so switching an adapter off is reported as well as
    // switching it on.
    if (interface == wcl::bluez::kAdapterInterface && changed.contains(QStringLiteral("Powered"))) {
        emit OnDevicesChanged(this, 0, false);
    }
}

void CwclDeviceMonitor::onServiceRegistered() {
    emit OnDevicesChanged(this, 0, false);
}
