/*
 * Builds the JavaScript that connects a page to the native bridge: the channel client read from
 * Qt's resources, then a function called at once with the two names. In the page, a call turns its
 * arguments into JSON text and goes to the channel object, or waits in pending until native is
 * set. Events travel the other way through eventRaised into dispatch, which revives byte buffers
 * and calls a copy of the listener list, so a listener may remove itself meanwhile. Query ids are
 * counted in the page and start again at 1 in each new document.
 */
#include "kits/qcefview/qcefbridgescript.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Runs with the bridge object's name and the native object's channel name. Calls made before
// the channel is up wait in a queue and go out in order once it is.
const char kBridgeBody[] = R"JS(
function (bridgeName, channelName) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, bridgeName)) {
    return;
  }
  var native = null;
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

  function send(call) {
    if (native) {
      call(native);
    } else {
      pending.push(call);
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
      send(function (n) { n.invoke(method, text); });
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
    send(function (n) { n.query(id, request, persistent); });
    return id;
  }

  function cefViewQueryCancel(id) {
    if (typeof id === 'number') {
      send(function (n) { n.cancelQuery(id); });
    }
  }

  function define(name, value) {
    Object.defineProperty(window, name, {value: value, writable: false, configurable: false});
  }
  define(bridgeName, Object.freeze(bridge));
  define('cefViewQuery', cefViewQuery);
  define('cefViewQueryCancel', cefViewQueryCancel);

  if (typeof qt === 'undefined' || !qt.webChannelTransport) {
    return;
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var object = channel.objects[channelName];
    if (!object) {
      return;
    }
    object.eventRaised.connect(dispatch);
    native = object;
    // Events that waited for the page go out once its own scripts have run (deferred ones
    // too), so listeners it registers while loading hear them.
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', function () { object.attach(); });
    } else {
      object.attach();
    }
    var queued = pending;
    pending = [];
    queued.forEach(function (call) { call(native); });
  });
}
)JS";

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

// The body's function stops if the page's global object already has bridgeName, since redefining
// the locked properties would throw. convert cuts nesting deeper than 64 levels to null, so an
// object that refers to itself comes to an end, and base64 works in pieces of 32768 bytes because
// each byte becomes an argument of fromCharCode: 100000 bytes take four pieces. Arguments become
// text at the time of the call, so later changes to them do not affect a queued call. kBridgeBody
// has to stay plain ASCII, because it is read with fromLatin1.
QString QCefBridgeScript::source(const QString& bridgeName, const QString& channelObjectName) {
    // With the names CefViewClient and x this gives ["CefViewClient","x"], which apply spreads
    // over the parameters bridgeName and channelName, so the order in the array must match theirs.
    // A quote or backslash in a name comes out escaped and stays inside its string.
    const QString names = QString::fromUtf8(
        QJsonDocument(QJsonArray{bridgeName, channelObjectName}).toJson(QJsonDocument::Compact));
    // The channel client is wrapped in the same function scope, so the page's own scripts
    // cannot replace it before the bridge has connected.
    return QStringLiteral("(function () {\n") + channelClientSource() + QStringLiteral("\n(") +
           QString::fromLatin1(kBridgeBody) + QStringLiteral(").apply(null, ") + names +
           QStringLiteral(");\n})();\n");
}
