/*
 * Passes calls between a page and the program's handlers, with arguments as JSON text that is
 * turned into QVariants and back. Calls from the page name their document: invoke(), query() and
 * cancelQuery() go on only if the callAllowed handler accepts it, while open() and attach() go
 * straight to their own handlers. Events leave the other way, through sendEvent() and the
 * eventRaised signal. Each handler may be unset, and the call then does nothing or returns false.
 */
#include "kits/qcefview/qcefbridge.h"

#include <cmath>
#include <limits>

#include <QDebug>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// JSON has no type for bytes, so a QByteArray travels as an object with this one key and base64
// text: the bytes "hi" become {"__qcef_bytes__":"aGk="}.
const char kBytesTag[] = "__qcef_bytes__";

QVariant fromJson(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool();
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // JSON numbers are all doubles; whole ones that fit become int. 3.0 gives int 3, while
            // 2.5 and 3000000000 stay double. The range is tested before the cast, which is
            // undefined for a value outside it.
            if (std::floor(d) == d && d >= std::numeric_limits<int>::min() &&
                d <= std::numeric_limits<int>::max()) {
                return static_cast<int>(d);
            }
            return d;
        }
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Array: {
            QVariantList list;
            for (const QJsonValue& item : value.toArray()) {
                list << fromJson(item);
            }
            return list;
        }
        case QJsonValue::Object: {
            const QJsonObject object = value.toObject();
            // The tag must be the only key: an object that has others beside it is read as an
            // ordinary map.
            if (object.size() == 1 && object.contains(kBytesTag) &&
                object.value(kBytesTag).isString()) {
                return QByteArray::fromBase64(object.value(kBytesTag).toString().toLatin1());
            }
            QVariantMap map;
            for (auto it = object.begin(); it != object.end(); ++it) {
                map.insert(it.key(), fromJson(it.value()));
            }
            return map;
        }
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
    }
    // A null becomes an invalid QVariant and keeps its place in the list, so the arguments after
    // it do not shift.
    return QVariant();
}

// Lists and maps are walked here instead of being left to fromVariant(), so that byte arrays
// nested inside them get their tag too.
QJsonValue toJson(const QVariant& value) {
    switch (value.userType()) {
        case QMetaType::QByteArray:
            return QJsonObject{{kBytesTag, QString::fromLatin1(value.toByteArray().toBase64())}};
        case QMetaType::QVariantList: {
            QJsonArray array;
            for (const QVariant& item : value.toList()) {
                array.append(toJson(item));
            }
            return array;
        }
        case QMetaType::QVariantMap: {
            QJsonObject object;
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                object.insert(it.key(), toJson(it.value()));
            }
            return object;
        }
        default:
            return QJsonValue::fromVariant(value);
    }
}

}  // namespace

QCefBridge::QCefBridge(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {}

QString QCefBridge::channelObjectName() {
    return QStringLiteral("__qcefBridge");
}

// Text that does not parse, or whose top level is no array, gives an empty list, just as "[]"
// does; only ok tells them apart. ok may be null.
QVariantList QCefBridge::argumentsFromJson(const QString& json, bool* ok) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (ok) {
        *ok = error.error == QJsonParseError::NoError && document.isArray();
    }
    QVariantList arguments;
    for (const QJsonValue& value : document.array()) {
        arguments << fromJson(value);
    }
    return arguments;
}

QString QCefBridge::argumentsToJson(const QVariantList& arguments) {
    return QString::fromUtf8(
        QJsonDocument(toJson(arguments).toArray()).toJson(QJsonDocument::Compact));
}

void QCefBridge::sendEvent(const QString& name, const QVariantList& arguments) {
    emit eventRaised(name, argumentsToJson(arguments));
}

bool QCefBridge::allowed(const QString& documentId) const {
    return handlers_.callAllowed && handlers_.callAllowed(documentId);
}

bool QCefBridge::open(const QString& documentId, const QString& address, bool fetched) {
    return handlers_.open && handlers_.open(documentId, address, fetched);
}

void QCefBridge::attach(const QString& documentId) {
    if (handlers_.attached) {
        handlers_.attached(documentId);
    }
}

void QCefBridge::invoke(const QString& documentId, const QString& method,
                        const QString& argumentsJson) {
    // Asked before the text is parsed, so a refused document costs no parsing and leaves no
    // warning in the log.
    if (!allowed(documentId)) {
        return;
    }
    bool ok = false;
    const QVariantList arguments = argumentsFromJson(argumentsJson, &ok);
    if (!ok || method.isEmpty()) {
        qWarning() << "QCefView: malformed bridge call dropped";
        return;
    }
    if (handlers_.invoke) {
        handlers_.invoke(method, arguments);
    }
}

void QCefBridge::query(const QString& documentId, double id, const QString& request,
                       bool persistent) {
    if (!allowed(documentId)) {
        return;
    }
    if (handlers_.query) {
        // The id arrives as a double and loses any fraction here; cancelQuery() converts it the
        // same way, so both hand on the same number for the same id. The request is passed on as
        // it came, without JSON parsing.
        handlers_.query(static_cast<qint64>(id), request, persistent);
    }
}

void QCefBridge::cancelQuery(const QString& documentId, double id) {
    if (!allowed(documentId)) {
        return;
    }
    if (handlers_.cancelQuery) {
        handlers_.cancelQuery(static_cast<qint64>(id));
    }
}

// Swallows the event that deleteLater() posts, a slot every QObject has, so the object outlives
// such a call. This holds for the program's own deleteLater() as well: the bridge has to be
// destroyed by its parent or by a plain delete.
bool QCefBridge::event(QEvent* event) {
    if (event->type() == QEvent::DeferredDelete) {
        qWarning() << "QCefView: a page tried to delete the bridge object";
        return true;
    }
    return QObject::event(event);
}
