// The web window's side of the JavaScript bridge: the table of the pages' methods, the
// "mousecef" actions, and the events and push messages to the pages.

#include <functional>

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QVariant>

#include "kits/qcefview/qcefevent.h"
#include "speech/record_list_manager.h"
#include "web/aimain.h"
#include "web/page_view.h"

namespace {

enum class Arg { Int, Text, Json };

// The length of args is the exact number of arguments a page must pass, at most three, the size of
// the generic array in onCefInvokeMethod. The slot is looked up by name and parameter types at run
// time, so an entry that doesn't match its slot's signature still compiles, and its calls are then
// dropped with a warning from Qt.
struct Invoker {
    const char* slot;
    QList<Arg> args;
};

// Method name (exact) -> the slot of the same name and its argument types, in the page's order.
const QHash<QString, Invoker>& methodTable() {
    // Built on the first call and shared afterwards. The reference matters to onCefInvokeMethod,
    // because comparing constFind with constEnd is valid only within one hash.
    static const QHash<QString, Invoker> table = {
        {QStringLiteral("OnReceiveSNRequest"), {"OnReceiveSNRequest", {Arg::Int}}},
        {QStringLiteral("openNewWindow"), {"openNewWindow", {Arg::Text}}},
        {QStringLiteral("sendDownloadBase64"),
         {"sendDownloadBase64", {Arg::Text, Arg::Text, Arg::Text}}},
        {QStringLiteral("sendDownloadData"), {"sendDownloadData", {Arg::Text, Arg::Text}}},
        {QStringLiteral("SendMeetingOperateRequest"), {"SendMeetingOperateRequest", {Arg::Json}}},
        {QStringLiteral("SendNavWebUrl"), {"SendNavWebUrl", {Arg::Int, Arg::Text}}},
        {QStringLiteral("sendsettings"), {"sendsettings", {Arg::Json}}},
        {QStringLiteral("sendTranslateResult"), {"sendTranslateResult", {Arg::Text}}},
    };
    return table;
}

// A value of a page as text: strings, numbers and booleans give their text; objects, arrays and
// null have none.
QString textOf(const QVariant& value) {
    switch (value.userType()) {
        case QMetaType::QVariantMap:
        case QMetaType::QVariantList:
        case QMetaType::QVariantHash:
            return QString();
        default:
            return value.toString();
    }
}

// The payload member of each push action; empty for an action that carries none.
QString payloadMemberOf(const QString& action) {
    static const QHash<QString, QString> members = {
        {QStringLiteral("PushDeviceSetting"), QStringLiteral("payload")},
        {QStringLiteral("pushRecordList"), QStringLiteral("data")},
        {QStringLiteral("updateRecord"), QString()},
        {QStringLiteral("PushRecordDetail"), QStringLiteral("record")},
        {QStringLiteral("PushSnUpdated"), QStringLiteral("payload")},
        {QStringLiteral("PushAiVoiceText"), QStringLiteral("payload")},
    };
    // An action missing from the table gets "payload". That differs from a listed action with an
    // empty member, such as updateRecord, whose message carries no payload at all.
    return members.value(action, QStringLiteral("payload"));
}

QString indented(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

}  // namespace

void AIMain::onCefInvokeMethod(int browserId, const QString& frameId, const QString& method,
                               const QVariantList& arguments) {
    Q_UNUSED(browserId);
    Q_UNUSED(frameId);
    qInfo() << "onInvokeMethod: " << method;

    const auto found = methodTable().constFind(method);
    if (found != methodTable().constEnd()) {
        const Invoker& invoker = found.value();
        // A call with too few or too many arguments is dropped as a whole, which also keeps
        // arguments.at(i) in range below.
        if (arguments.size() != invoker.args.size()) {
            return;
        }
        // The converted values must outlive the generic arguments that point at them.
        QList<int> ints;
        QStringList texts;
        QList<QJsonValue> jsons;
        // Q_ARG stores only the address of a value. Room for three entries keeps append from
        // reallocating a list, which would move values whose addresses are already in generic.
        ints.reserve(3);
        texts.reserve(3);
        jsons.reserve(3);
        QGenericArgument generic[3];
        for (int i = 0; i < invoker.args.size(); ++i) {
            const QVariant& value = arguments.at(i);
            switch (invoker.args.at(i)) {
                case Arg::Int:
                    // A value that can't be read as a number reaches the slot as 0.
                    ints.append(value.toInt());
                    generic[i] = Q_ARG(int, ints.last());
                    break;
                case Arg::Text:
                    texts.append(textOf(value));
                    generic[i] = Q_ARG(QString, texts.last());
                    break;
                case Arg::Json:
                    jsons.append(QJsonValue::fromVariant(value));
                    generic[i] = Q_ARG(QJsonValue, jsons.last());
                    break;
            }
        }
        // The queued call copies the arguments before it returns, so the local lists may go away
        // while the slot waits for the event loop. Unfilled entries of generic are left out:
        // sendDownloadData with "copy" and "hi" fills the first two and passes no third.
        QMetaObject::invokeMethod(this, invoker.slot, Qt::QueuedConnection, generic[0], generic[1],
                                  generic[2]);
        return;
    }

    // This name has no entry in the table, so it gets here with its action and payload packed into
    // one JSON text, such as {"action":"RequestRecordList","payload":{}}. Other names outside the
    // table have no effect.
    if (method == QLatin1String("mousecef") && !arguments.isEmpty()) {
        const QVariant& first = arguments.first();
        if (first.userType() != QMetaType::QString && first.userType() != QMetaType::QByteArray) {
            return;  // an object or a number has no text to parse
        }
        const QByteArray bytes = first.userType() == QMetaType::QByteArray
                                     ? first.toByteArray()
                                     : first.toString().toUtf8();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // A non-empty array passes this test, but object() then gives an empty object, so the
        // action is empty and no branch of invokeMousecefAction matches.
        if (error.error != QJsonParseError::NoError || document.isEmpty() || document.isNull()) {
            return;
        }
        const QJsonObject object = document.object();
        invokeMousecefAction(object.value(QStringLiteral("action")).toString(),
                             object.value(QStringLiteral("payload")).toObject());
    }
}

// Unlike the table's methods, these run directly inside the page's call, not from the event queue.
// A payload that is absent or not an object arrives as an empty object.
void AIMain::invokeMousecefAction(const QString& action, const QJsonObject& payload) {
    qInfo() << "action: " << action;
    if (action == QLatin1String("RequestUserSetting")) {
        getSettingToUI();
    } else if (action == QLatin1String("RequestChangeRecordSavePath")) {
        RequestChangeRecordSavePath();
    } else if (action == QLatin1String("RequestRecordList")) {
        RequestRecordList(payload);
    } else if (action == QLatin1String("RequestDeleteRecord")) {
        const QString url = payload.value(QStringLiteral("record"))
                                .toObject()
                                .value(QStringLiteral("url"))
                                .toString();
        if (url.isEmpty()) {
            return;
        }
        if (record_list_mgr_) {
            record_list_mgr_->deleteRecord(url);
        }
        // The list is requested after the delete call, with the same payload, and also when there
        // is no manager. A missing url has returned earlier and requests nothing.
        RequestRecordList(payload);
    } else if (action == QLatin1String("RequestRecordDetail")) {
        RequestRecordDetail(payload);
    } else if (action == QLatin1String("UpdateRecordDetail")) {
        UpdateRecordDetail(payload);
    }
}

bool AIMain::broadcastToViews(PageView* first, PageView* second, const QString& name,
                              const QString& text) {
    QCefEvent event(name);
    event.setArguments({text});
    bool accepted = false;
    // Both views are tried even when the first has accepted, and a null view is skipped. One
    // acceptance is enough for true.
    for (PageView* view : {first, second}) {
        if (view && view->broadcastEvent(event)) {
            accepted = true;
        }
    }
    return accepted;
}

bool AIMain::broadcastMainEvent(const QString& name, const QString& text) {
    return broadcastToViews(online_main_view_, local_main_view_, name, text);
}

QJsonObject AIMain::pushMessage(const QString& action, const QJsonValue& payload) {
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("push")},
                        {QStringLiteral("action"), action}};
    const QString member = payloadMemberOf(action);
    if (!member.isEmpty()) {
        // The value of PushSnUpdated goes under "payload", that of PushRecordDetail under
        // "record".
        message.insert(member, payload);
    }
    return message;
}

bool AIMain::sendPushMessage(const QJsonObject& message) {
    return broadcastMainEvent(QStringLiteral("mousecef"), indented(message));
}

bool AIMain::pushAiVoiceText(const QString& text) {
    // The payload is itself turned into JSON text, so a page finds a string under "payload" and
    // has to parse it after parsing the message. For "hi" that string holds an object whose text
    // is "hi".
    const QString payload = indented(QJsonObject{{QStringLiteral("text"), text}});
    const QString message = indented(pushMessage(QStringLiteral("PushAiVoiceText"), payload));
    qInfo().noquote() << "PushAiVoiceText = " << message;
    return broadcastToViews(online_ai_view_, local_ai_view_, QStringLiteral("mousecef"), message);
}

void AIMain::pushSnUpdated(const QString& sn) {
    const QString payload = indented(QJsonObject{{QStringLiteral("sn"), sn}});
    const QJsonObject message = pushMessage(QStringLiteral("PushSnUpdated"), payload);
    qInfo().noquote() << "pushSnUpdated = " << indented(message);
    sendPushMessage(message);
}
