#include "kits/qcefview/qcefbridgescript.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The page's side, in the page's own script world, run with the bridge object's name and the
// names of the events that link it to the carrier. It hands each call to the carrier as text in
// a DOM event; calls made before the carrier has made itself known wait in a queue and go out
// in order once it has. Events come back the same way.
const char kPageBody[] = R"JS(
function (bridgeName, names) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, bridgeName)) {
    return;
  }
  // Taken now, before any script of the page could replace them.
  var fire = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent;
  var carrier = false;
  var pending = [];
  var listeners = Object.create(null);
  var nextQueryId = 1;

  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  // Values as the program expects them: functions, dates and the like become null; byte
  // buffers travel tagged as base64.
  function convert(value, depth) {
    if (value === null || value === undefined || depth > 64) {
      return null;
    }
    switch (typeof value) {
      case 'boolean':
      case 'string':
        return value;
      case 'number':
        return isFinite(value) ? value : null;
      case 'object':
        break;
      default:
        return null;
    }
    if (value instanceof Date) {
      return null;
    }
    if (value instanceof ArrayBuffer) {
      return {'__qcef_bytes__': base64(new Uint8Array(value))};
    }
    if (ArrayBuffer.isView(value)) {
      return {'__qcef_bytes__':
                  base64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength))};
    }
    if (Array.isArray(value)) {
      return value.map(function (item) { return convert(item, depth + 1); });
    }
    var out = {};
    Object.keys(value).forEach(function (key) {
      if (typeof value[key] !== 'undefined') {
        out[key] = convert(value[key], depth + 1);
      }
    });
    return out;
  }

  function signal(name, text) {
    fire.call(window, new Custom(name, {detail: text}));
  }

  function send(message) {
    var text = JSON.stringify(message);
    if (carrier) {
      signal(names.call, text);
    } else {
      pending.push(text);
    }
  }

  function checkListenerArguments(name, listener) {
    if (typeof name !== 'string' || typeof listener !== 'function') {
      throw new TypeError('expected an event name and a function');
    }
  }

  function fromBase64(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; ++i) {
      bytes[i] = binary.charCodeAt(i);
    }
    return bytes.buffer;
  }

  function revive(key, value) {
    if (value && typeof value === 'object' && !Array.isArray(value) &&
        typeof value['__qcef_bytes__'] === 'string' && Object.keys(value).length === 1) {
      return fromBase64(value['__qcef_bytes__']);
    }
    return value;
  }

  function dispatch(name, argumentsJson) {
    var args;
    try {
      args = JSON.parse(argumentsJson, revive);
    } catch (e) {
      return;
    }
    var list = (listeners[name] || []).slice();
    list.forEach(function (listener) {
      try {
        listener.apply(window, args);
      } catch (e) {
        console.error(e);
      }
    });
  }

  var bridge = {
    invoke: function (method) {
      if (typeof method !== 'string') {
        throw new TypeError('the first argument must be a method name');
      }
      var args = [];
      for (var i = 1; i < arguments.length; ++i) {
        args.push(convert(arguments[i], 0));
      }
      var text = JSON.stringify(args);
      send({kind: 'invoke', method: method, args: text});
    },
    addEventListener: function (name, listener) {
      checkListenerArguments(name, listener);
      var list = listeners[name] || (listeners[name] = []);
      if (list.indexOf(listener) < 0) {
        list.push(listener);
      }
    },
    removeEventListener: function (name, listener) {
      checkListenerArguments(name, listener);
      var list = listeners[name];
      var index = list ? list.indexOf(listener) : -1;
      if (index >= 0) {
        list.splice(index, 1);
      }
    }
  };

  function cefViewQuery(query) {
    if (!query || typeof query !== 'object' || typeof query.request !== 'string') {
      throw new TypeError('expected {request, onSuccess, onFailure, persistent}');
    }
    var id = nextQueryId++;
    var request = query.request;
    var persistent = !!query.persistent;
    send({kind: 'query', id: id, request: request, persistent: persistent});
    return id;
  }

  function cefViewQueryCancel(id) {
    if (typeof id === 'number') {
      send({kind: 'cancel', id: id});
    }
  }

  function define(name, value) {
    Object.defineProperty(window, name, {value: value, writable: false, configurable: false});
  }
  define(bridgeName, Object.freeze(bridge));
  define('cefViewQuery', cefViewQuery);
  define('cefViewQueryCancel', cefViewQueryCancel);

  listen.call(window, names.event, function (e) {
    if (typeof e.detail !== 'string') {
      return;
    }
    var message;
    try {
      message = JSON.parse(e.detail);
    } catch (x) {
      return;
    }
    if (Array.isArray(message) && typeof message[0] === 'string' &&
        typeof message[1] === 'string') {
      dispatch(message[0], message[1]);
    }
  }, true);
  listen.call(window, names.ready, function () {
    if (carrier) {
      return;
    }
    carrier = true;
    var queued = pending;
    pending = [];
    queued.forEach(function (text) { signal(names.call, text); });
  }, true);
  // The carrier may have made itself known before this ran: ask it again.
  signal(names.hello, '');
}
)JS";

// The carrier, in a script world of its own with the channel: the page's scripts can neither
// reach the channel nor change what the carrier notes about its document before they run.
// It runs with the native object's channel name and the event names. It names the document
// with a random id, notes its address (a later history.pushState does not change what was
// noted) and whether the browser fetched it, opens the document on the channel, and carries
// the page's calls to the program and the program's events to the page, the events only once
// the program has answered that this document may have them.
const char kCarrierBody[] = R"JS(
function (channelName, names) {
  'use strict';
  var address = String(location.href);
  var entry = performance.getEntriesByType('navigation')[0];
  // A document a script made in place (a "javascript:" address, a style sheet transform) got
  // no response of its own.
  var fetched = !!entry && entry.responseStart > 0;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var id = Array.prototype.map.call(bytes, function (b) {
    return (b + 256).toString(16).slice(1);
  }).join('');
  var native = null;
  var allowed = false;
  var queue = [];

  function carry(text) {
    var m;
    try {
      m = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (!m || typeof m !== 'object') {
      return;
    }
    if (m.kind === 'invoke' && typeof m.method === 'string' && typeof m.args === 'string') {
      native.invoke(id, m.method, m.args);
    } else if (m.kind === 'query' && typeof m.id === 'number' &&
               typeof m.request === 'string') {
      native.query(id, m.id, m.request, m.persistent === true);
    } else if (m.kind === 'cancel' && typeof m.id === 'number') {
      native.cancelQuery(id, m.id);
    }
  }

  function announce() {
    window.dispatchEvent(new CustomEvent(names.ready));
  }

  window.addEventListener(names.call, function (e) {
    if (typeof e.detail !== 'string') {
      return;
    }
    if (native) {
      carry(e.detail);
    } else {
      queue.push(e.detail);
    }
  }, true);
  window.addEventListener(names.hello, announce, true);
  announce();

  if (typeof qt === 'undefined' || !qt.webChannelTransport) {
    return;
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var object = channel.objects[channelName];
    if (!object) {
      return;
    }
    object.eventRaised.connect(function (name, argumentsJson) {
      if (allowed) {
        window.dispatchEvent(new CustomEvent(names.event,
                                             {detail: JSON.stringify([name, argumentsJson])}));
      }
    });
    object.open(id, address, fetched, function (answer) {
      allowed = answer === true;
      native = object;
      var queued = queue;
      queue = [];
      // A refused document's calls still go, to be refused and counted by the program.
      queued.forEach(carry);
      if (!allowed) {
        return;
      }
      // Events that waited for the page go out once its own scripts have run (deferred ones
      // too), so listeners it registers while loading hear them.
      if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', function () { object.attach(id); });
      } else {
        object.attach(id);
      }
    });
  });
}
)JS";

// The events between the two worlds: only these two scripts and the page see them.
QString eventNames() {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("call"), QStringLiteral("qcefview-call")},
                                  {QStringLiteral("event"), QStringLiteral("qcefview-event")},
                                  {QStringLiteral("hello"), QStringLiteral("qcefview-hello")},
                                  {QStringLiteral("ready"), QStringLiteral("qcefview-ready")}})
            .toJson(QJsonDocument::Compact));
}

}  // namespace

// The lambda runs on the first call and its result is kept for the life of the process, so pages
// created later share one string and the resource is read once.
QString QCefBridgeScript::channelClientSource() {
    static const QString source = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        // A failed open is remembered too: the empty string is cached, the warning appears once
        // and no later call tries again. The page functions are still defined then, because that
        // happens before the channel is built.
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "QCefView: the web channel client script is missing";
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return source;
}

QString QCefBridgeScript::pageSource(const QString& bridgeName) {
    const QString name =
        QString::fromUtf8(QJsonDocument(QJsonArray{bridgeName}).toJson(QJsonDocument::Compact));
    return QStringLiteral("(") + QString::fromLatin1(kPageBody) + QStringLiteral(")(") +
           name.mid(1, name.size() - 2) + QStringLiteral(", ") + eventNames() +
           QStringLiteral(");\n");
}

QString QCefBridgeScript::carrierSource(const QString& channelObjectName) {
    const QString name = QString::fromUtf8(
        QJsonDocument(QJsonArray{channelObjectName}).toJson(QJsonDocument::Compact));
    // The channel client is wrapped in the same function scope as the carrier.
    return QStringLiteral("(function () {\n") + channelClientSource() + QStringLiteral("\n(") +
           QString::fromLatin1(kCarrierBody) + QStringLiteral(")(") + name.mid(1, name.size() - 2) +
           QStringLiteral(", ") + eventNames() + QStringLiteral(");\n})();\n");
}
