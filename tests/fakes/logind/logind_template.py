# -*- coding: utf-8 -*-
'''systemd-logind as a python-dbusmock template, for tests of who is at the screen.

It serves everything of the stock "logind" template (AddSession(id, seat, uid, name, active) and
the sessions' properties) and adds what a program asks to find its own session:
GetSessionByPID answers the session of a process, which a test names either with MapProcess
(pid, session id) or in the process's environment as LOGIND_MOCK_SESSION=<session id>
(for programs it starts, whose pid it learns only after they have asked); GetSession refuses an
unknown session as logind does. SetSessionActive(id, active, invalidated) makes a session come
to the screen or leave it, with a PropertiesChanged signal that carries the new "Active"
value, or, with invalidated, names it only as changed (a client must read it anew).

Run it with the system's interpreter (Debian's dbusmock module):
  /usr/bin/python3 -m dbusmock --system -t <this file>
'''

import dbus

from dbusmock import mockobject
# The stock template's methods must be names of this module: dbusmock exports every D-Bus
# method it finds here.
from dbusmock.templates.logind import *  # noqa: F401,F403 pylint: disable=wildcard-import
from dbusmock.templates import logind

BUS_NAME = logind.BUS_NAME
MAIN_OBJ = logind.MAIN_OBJ
MAIN_IFACE = logind.MAIN_IFACE
SYSTEM_BUS = True

LOGIND_MOCK_IFACE = 'org.freedesktop.DBus.Mock'
SESSION_IFACE = 'org.freedesktop.login1.Session'
SESSION_PREFIX = '/org/freedesktop/login1/session/'
ENVIRONMENT_NAME = b'LOGIND_MOCK_SESSION='


def _session_path(session_id):
    path = SESSION_PREFIX + session_id
    if path not in mockobject.objects:
        raise dbus.exceptions.DBusException(f'No session "{session_id}" known',
                                            name='org.freedesktop.login1.NoSuchSession')
    return dbus.ObjectPath(path)


def _session_in_environment(pid):
    try:
        with open(f'/proc/{pid}/environ', 'rb') as environ:
            for entry in environ.read().split(b'\0'):
                if entry.startswith(ENVIRONMENT_NAME):
                    return entry[len(ENVIRONMENT_NAME):].decode()
    except OSError:
        pass
    return None


def _get_session_by_pid(self, pid):
    session_id = getattr(self, 'process_sessions', {}).get(int(pid))
    if session_id is None:
        session_id = _session_in_environment(int(pid))
    if session_id is None:
        raise dbus.exceptions.DBusException(f'PID {pid} does not belong to any known session',
                                            name='org.freedesktop.login1.NoSessionForPID')
    return _session_path(session_id)


def _get_session(_self, session_id):
    return _session_path(session_id)


def load(mock, parameters):
    logind.load(mock, parameters)
    mock.process_sessions = {}
    mock.AddMethod(MAIN_IFACE, 'GetSessionByPID', 'u', 'o', _get_session_by_pid)
    mock.AddMethod(MAIN_IFACE, 'GetSession', 's', 'o', _get_session)


@dbus.service.method(LOGIND_MOCK_IFACE, in_signature='us', out_signature='')
def MapProcess(self, pid, session_id):
    '''GetSessionByPID answers session_id for the process pid.'''
    self.process_sessions[int(pid)] = str(session_id)


@dbus.service.method(LOGIND_MOCK_IFACE, in_signature='sbb', out_signature='')
def SetSessionActive(_self, session_id, active, invalidated):
    '''The session comes to the screen (active) or leaves it.'''
    session = mockobject.objects[_session_path(session_id)]
    session.props[SESSION_IFACE]['Active'] = dbus.Boolean(active)
    session.props[SESSION_IFACE]['State'] = dbus.String('active' if active else 'online')
    changed = {} if invalidated else {'Active': dbus.Boolean(active, variant_level=1)}
    session.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        SESSION_IFACE, dbus.Dictionary(changed, signature='sv'),
        dbus.Array(['Active'] if invalidated else [], signature='s')])
