# -*- coding: utf-8 -*-
'''Simulated voice mouse behind bluetoothd, as a python-dbusmock template.

It serves everything of the stock "bluez5" template (adapters, devices, pairing, links) and adds
the mouse itself: AddMouse builds a device with the mouse's GATT services and characteristics,
Notify sends a notification from one of its characteristics, SetBatteryLevel changes the
mouse's battery, SetServicesResolved, FailNextCall and NotifyOnStart steer the set-up. Written
values are read back with the mock interface's GetMethodCalls("WriteValue") on the
characteristic's object.

It is as strict as bluetoothd where a client could tell: the battery plugin claims the Battery
service (0x180F), which is then not exported and reports its level as org.bluez.Battery1 on the
device (the option "no_battery_plugin" exports the service instead); StartNotify is refused on
a characteristic that can neither notify nor indicate; a characteristic's "Value" stays empty
until a read or a notification.

Run it with the system's interpreter (Debian's dbusmock module):
  /usr/bin/python3 -m dbusmock --system -t <this file>
'''

import dbus

from dbusmock import mockobject
# The stock template's methods must be names of this module: dbusmock exports every D-Bus
# method it finds here.
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 pylint: disable=wildcard-import
from dbusmock.templates import bluez5

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOUSE_MOCK_IFACE = 'org.bluez.Mock'
SERVICE_IFACE = 'org.bluez.GattService1'
CHARACTERISTIC_IFACE = 'org.bluez.GattCharacteristic1'
DEVICE_IFACE = 'org.bluez.Device1'
BATTERY_IFACE = 'org.bluez.Battery1'
OBJECT_MANAGER_IFACE = 'org.freedesktop.DBus.ObjectManager'

VENDOR_PREFIX = '00010203-0405-0607-0809-0a0b0c0d'


def short_uuid(value):
    return f'0000{value:04x}-0000-1000-8000-00805f9b34fb'


# Layout: (service handle, service UUID, option that leaves it out,
#          [(characteristic handle, UUID, flags), ...])
MOUSE_LAYOUT = [
    (0x0001, short_uuid(0x1800), None, [
        (0x0002, short_uuid(0x2A00), ['read']),
    ]),
    (0x0010, VENDOR_PREFIX + '1910', 'no_command_service', [
        (0x0011, VENDOR_PREFIX + '2b10', ['notify']),
        (0x0014, VENDOR_PREFIX + '2b11', ['write-without-response', 'write']),
        (0x0017, VENDOR_PREFIX + '2b14', ['notify']),
    ]),
    (0x0020, VENDOR_PREFIX + '1911', 'no_audio_service', [
        (0x0021, VENDOR_PREFIX + '2b19', ['write-without-response']),
        (0x0024, VENDOR_PREFIX + '2b18', ['notify']),
    ]),
    # Exported only by a bluetoothd without the battery plugin (option "no_battery_plugin").
    (0x0030, short_uuid(0x180F), 'no_battery_service', [
        (0x0031, short_uuid(0x2A19), ['read', 'notify']),
    ]),
]


def _take_failure(obj, method):
    '''Raises the error queued by FailNextCall (once) or FailEveryCall for this object and
    method.'''
    failures = getattr(obj, 'failures', {})
    if method in failures:
        name, every = failures[method]
        if not every:
            del failures[method]
        raise dbus.exceptions.DBusException(f'{method} failed (simulated)', name=name)


def _changed(obj, interface, properties):
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        interface, properties, []])


def _publish_value(obj, value):
    '''The value reached bluetoothd (a read or a notification): it becomes "Value".'''
    obj.props[CHARACTERISTIC_IFACE]['Value'] = dbus.Array(value, signature='y')
    _changed(obj, CHARACTERISTIC_IFACE, {'Value': dbus.Array(value, signature='y', variant_level=1)})


def _start_notify(obj):
    _take_failure(obj, 'StartNotify')
    flags = obj.props[CHARACTERISTIC_IFACE]['Flags']
    if 'notify' not in flags and 'indicate' not in flags:
        raise dbus.exceptions.DBusException('Operation is not supported',
                                            name='org.bluez.Error.NotSupported')
    obj.props[CHARACTERISTIC_IFACE]['Notifying'] = dbus.Boolean(True)
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        CHARACTERISTIC_IFACE, {'Notifying': dbus.Boolean(True, variant_level=1)}, []])
    first = getattr(obj, 'first_notification', None)
    if first is not None:
        # Sent before the reply: the client sees it no later than the answer to its call.
        obj.first_notification = None
        obj.peripheral_value = first
        _publish_value(obj, first)


def _stop_notify(obj):
    obj.props[CHARACTERISTIC_IFACE]['Notifying'] = dbus.Boolean(False)
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        CHARACTERISTIC_IFACE, {'Notifying': dbus.Boolean(False, variant_level=1)}, []])


def _read_value(obj, _options):
    _take_failure(obj, 'ReadValue')
    if 'read' not in obj.props[CHARACTERISTIC_IFACE]['Flags']:
        raise dbus.exceptions.DBusException('Read not permitted',
                                            name='org.bluez.Error.NotPermitted')
    value = obj.peripheral_value
    # bluetoothd publishes a read's result as a change of "Value" as well.
    _publish_value(obj, value)
    return dbus.Array(value, signature='y')


def _write_value(obj, _value, _options):
    _take_failure(obj, 'WriteValue')


def _emit_added(root, path, interface):
    root.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(path), {interface: mockobject.objects[path].props[interface]}])


def _add_battery_interface(root, device, level):
    '''bluetoothd's battery plugin has read the first level: Battery1 appears on the device.'''
    device.AddProperties(BATTERY_IFACE, {'Percentage': dbus.Byte(level)})
    root.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(device.path), {BATTERY_IFACE: {'Percentage': dbus.Byte(level)}}])


@dbus.service.method(MOUSE_MOCK_IFACE, in_signature='sssa{sv}', out_signature='s')
def AddMouse(self, adapter_device_name, device_address, name, options):
    '''Adds a paired mouse with its GATT layout and returns the device's object path.

    options (all optional): "connected" (default true), "paired" (true), "resolved" (true: the
    services count as resolved), "no_command_service", "no_audio_service", "no_battery_service"
    (false: the mouse has no battery service at all), "no_battery_plugin" (false: the battery
    is reported through Battery1; true: the GATT service is exported), "battery_late" (false:
    Battery1 appears only with the first SetBatteryLevel), "battery_level" (byte, 80).
    '''
    path = self.AddDevice(adapter_device_name, device_address, name)
    device = mockobject.objects[path]
    if options.get('paired', True):
        self.PairDevice(adapter_device_name, device_address, 0x000580)
    has_battery = not options.get('no_battery_service', False)
    battery_plugin = not options.get('no_battery_plugin', False)
    level = int(options.get('battery_level', 80))
    device.battery_plugin = battery_plugin
    for service_handle, service_uuid, leave_out, characteristics in MOUSE_LAYOUT:
        if leave_out and options.get(leave_out, False):
            continue
        if service_uuid == short_uuid(0x180F) and battery_plugin:
            continue
        service_path = f'{path}/service{service_handle:04x}'
        self.AddObject(service_path, SERVICE_IFACE, {
            'UUID': dbus.String(service_uuid),
            'Device': dbus.ObjectPath(path),
            'Primary': dbus.Boolean(True),
            'Includes': dbus.Array([], signature='o'),
        }, [])
        _emit_added(self, service_path, SERVICE_IFACE)
        for handle, uuid, flags in characteristics:
            characteristic_path = f'{service_path}/char{handle:04x}'
            self.AddObject(characteristic_path, CHARACTERISTIC_IFACE, {
                'UUID': dbus.String(uuid),
                'Service': dbus.ObjectPath(service_path),
                # bluetoothd knows no value before a read or a notification.
                'Value': dbus.Array([], signature='y'),
                'Notifying': dbus.Boolean(False),
                'Flags': dbus.Array(flags, signature='s'),
            }, [
                ('StartNotify', '', '', _start_notify),
                ('StopNotify', '', '', _stop_notify),
                ('ReadValue', 'a{sv}', 'ay', _read_value),
                ('WriteValue', 'aya{sv}', '', _write_value),
            ])
            characteristic = mockobject.objects[characteristic_path]
            characteristic.failures = {}
            # What the peripheral itself holds, answered to a read.
            characteristic.peripheral_value = [level] if uuid == short_uuid(0x2A19) else []
            _emit_added(self, characteristic_path, CHARACTERISTIC_IFACE)
    device.has_battery = has_battery
    if has_battery and battery_plugin and not options.get('battery_late', False):
        _add_battery_interface(self, device, level)
    device.props['org.bluez.Device1']['ServicesResolved'] = dbus.Boolean(
        bool(options.get('resolved', True)))
    if options.get('connected', True):
        self.ConnectDevice(adapter_device_name, device_address)
        # The stock Device1.Connect/Disconnect keep their own flag beside the property.
        device.connected = True
    return path


@dbus.service.method(MOUSE_MOCK_IFACE, in_signature='oay', out_signature='b')
def Notify(_self, characteristic_path, value):
    '''Sends a notification: the characteristic's "Value" changes, as bluetoothd publishes an
    incoming notification. Only while a client has started notifications, like a real
    peripheral whose client configuration is off; returns whether it was sent.'''
    obj = mockobject.objects[characteristic_path]
    props = obj.props[CHARACTERISTIC_IFACE]
    if not props['Notifying']:
        return False
    obj.peripheral_value = value
    _publish_value(obj, value)
    return True


@dbus.service.method(MOUSE_MOCK_IFACE, in_signature='oy', out_signature='b')
def SetBatteryLevel(self, device_path, level):
    '''The mouse's battery changes. With the battery plugin bluetoothd publishes it as a change
    of Battery1.Percentage; without it the Battery Level characteristic holds it and notifies it
    when a client has started its notifications. Returns whether a change was published.'''
    device = mockobject.objects[device_path]
    if getattr(device, 'battery_plugin', True):
        if not getattr(device, 'has_battery', False):
            return False
        if BATTERY_IFACE not in device.props:
            _add_battery_interface(self, device, level)
            return True
        device.props[BATTERY_IFACE]['Percentage'] = dbus.Byte(level)
        _changed(device, BATTERY_IFACE, {'Percentage': dbus.Byte(level, variant_level=1)})
        return True
    path = f'{device_path}/service0030/char0031'
    if path not in mockobject.objects:
        return False
    obj = mockobject.objects[path]
    obj.peripheral_value = [level]
    if not obj.props[CHARACTERISTIC_IFACE]['Notifying']:
        return False
    _publish_value(obj, [level])
    return True


@dbus.service.method(MOUSE_MOCK_IFACE, in_signature='ob', out_signature='')
def SetServicesResolved(_self, device_path, resolved):
    '''Changes the device's ServicesResolved, as bluetoothd does after a service discovery.'''
    device = mockobject.objects[device_path]
    device.props['org.bluez.Device1']['ServicesResolved'] = dbus.Boolean(resolved)
    device.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        'org.bluez.Device1', {'ServicesResolved': dbus.Boolean(resolved, variant_level=1)}, []])


@dbus.service.method(MOUSE_MOCK_IFACE, in_signature='oss', out_signature='')
def FailNextCall(_self, object_path, method, error_name):
    '''Makes the next call of method on the object fail with the D-Bus error error_name.'''
    mockobject.objects[object_path].failures[method] = (error_name, False)


@dbus.service.method(MOUSE_MOCK_IFACE, in_signature='oss', out_signature='')
def FailEveryCall(_self, object_path, method, error_name):
    '''Makes every call of method on the object fail with the D-Bus error error_name.'''
    mockobject.objects[object_path].failures[method] = (error_name, True)


@dbus.service.method(MOUSE_MOCK_IFACE, in_signature='os', out_signature='')
def SetNameQuietly(_self, device_path, name):
    '''Changes the device's name without telling anyone, as a missed signal would.'''
    props = mockobject.objects[device_path].props['org.bluez.Device1']
    props['Name'] = dbus.String(name)
    props['Alias'] = dbus.String(name)


@dbus.service.method(MOUSE_MOCK_IFACE, in_signature='oay', out_signature='')
def NotifyOnStart(_self, object_path, value):
    '''Makes the next StartNotify on the characteristic send value as a notification at once.'''
    mockobject.objects[object_path].first_notification = dbus.Array(value, signature='y')


def load(mock, parameters):
    bluez5.load(mock, parameters)
