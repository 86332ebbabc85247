// The exchanges that keep the pages told about the linked mouse and carry text between the pages
// and the rest of the program: the serial number, the device status, the text of an AI voice
// input, and translations typed into the user's application.

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "core/app_settings.h"
#include "web/aimain.h"
#include "web/aimain_factory.h"

namespace {

// Between the translated text and its id.
const char kTranslateSeparator[] = "@@@##";

}  // namespace

void AIMain::OnReceiveSNRequest(int value) {
    Q_UNUSED(value);
    // "connected" reports the last device status the hub passed on, so a page can tell a known
    // serial number of a mouse that is gone from one that is linked.
    const QJsonObject answer{
        {QStringLiteral("sn"), AppSettings::instance().device_serial_num.value},
        {QStringLiteral("connected"), device_connected_}};
    const QString text = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Indented));
    qInfo().noquote() << ", SendSnRequest = " << text;
    broadcastMainEvent(QStringLiteral("EchoSnRequest"), text);
}

void AIMain::OnReceiveUpdateInfoSlot(const QString& content) {
    const QJsonDocument document = QJsonDocument::fromJson(content.toUtf8());
    if (document.isObject()) {
        const QJsonObject status = document.object();
        const auto connected = status.constFind(QStringLiteral("connected"));
        if (connected != status.constEnd()) {
            device_connected_ = connected.value().toBool(false);
            if (!device_connected_) {
                removeExtraTabs();
            }
        }
    }
    broadcastMainEvent(QStringLiteral("SendUpdateInfo"), content);
}

void AIMain::OnReceiveAIResultSlot(const std::string& text) {
    showAiChatTab();
    pushAiVoiceText(QString::fromStdString(text));
}

void AIMain::sendTranslateResult(const QString& res) {
    qInfo().noquote() << "++++ sendTranslateResult(): " << res;
    if (res.isEmpty()) {
        return;
    }
    const QStringList parts = res.split(QLatin1String(kTranslateSeparator));
    if (parts.size() < 2) {
        return;
    }
    const QString& text = parts.at(0);
    const QString& id = parts.at(1);
    // A page may send the same result several times; it is typed once.
    if (id == last_translate_id_) {
        return;
    }
    factory_->typeText(text.toUtf8());
    last_translate_id_ = id;
}
