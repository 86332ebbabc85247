// Meetings on the mouse driven by the pages (start, stop and two further commands as device
// commands, the transcript saved as a text file) and links or web searches opened in the user's
// default browser.

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#include "core/endpoints.h"
#include "web/aimain.h"
#include "web/aimain_factory.h"

namespace {

// The command byte pairs of the meeting operations (the first byte is always 3, the last 0).
constexpr int kCommandGroup = 3;
// The pages' op_id and these bytes are separate numberings. SendMeetingOperateRequest maps op_id 1
// to 0x2A, 2 to 0x2B, 4 to 0x52 and 5 to 0x51, while op_id 3 saves a transcript and sends nothing
// to the mouse.
constexpr int kMeetingStart = 0x2A;
constexpr int kMeetingStop = 0x2B;
constexpr int kMeetingCommand4 = 0x52;
constexpr int kMeetingCommand5 = 0x51;

}  // namespace

// The argument has to be a JSON string that itself holds the text of an object. Any other JSON
// type leaves the text empty, the parse then yields an empty object, and the missing op_id ends
// the call. Malformed text ends the same way.
void AIMain::SendMeetingOperateRequest(const QJsonValue& json) {
    if (json.isNull() || json.isUndefined()) {
        return;
    }
    const QString text = json.isString() ? json.toString() : QString();
    const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
    qInfo().noquote() << "2SendMeetingOperateRequest: "
                      << QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    if (!request.contains(QStringLiteral("op_id"))) {
        return;
    }
    const QJsonValue opValue = request.value(QStringLiteral("op_id"));
    // Only a JSON number selects an operation: the string "1" becomes 0, which falls through to
    // the default case and does nothing.
    const int op = opValue.isDouble() ? opValue.toInt() : 0;

    switch (op) {
        case 1: {
            const QJsonValue idValue = request.value(QStringLiteral("meeting_id"));
            QString id = idValue.toString();
            // The id may come as a string or as a number. QJsonValue::toString gives an empty
            // string for a number, so 42 takes this branch and becomes "42". The id only reaches
            // the log; the start command carries none.
            if (id.isEmpty() && idValue.toInt() != 0) {
                id = QString::number(idValue.toInt());
            }
            qInfo() << "meeting start:" << id;
            emit SendWriteData2MouseSignal(kCommandGroup, kMeetingStart, 0);
            break;
        }
        case 2:
            emit SendWriteData2MouseSignal(kCommandGroup, kMeetingStop, 0);
            break;
        case 4:
            emit SendWriteData2MouseSignal(kCommandGroup, kMeetingCommand4, 0);
            break;
        case 5:
            emit SendWriteData2MouseSignal(kCommandGroup, kMeetingCommand5, 0);
            break;
        case 3: {
            // The content is JSON text inside a JSON string, so it needs a parse of its own.
            // Missing, malformed and non-array content all give an empty array and end in the
            // message below.
            const QJsonArray utterances =
                QJsonDocument::fromJson(
                    request.value(QStringLiteral("content")).toString().toUtf8())
                    .array();
            if (utterances.isEmpty()) {
                factory_->showInformation(nullptr, tr("Information"),
                                          tr("The content of the meeting is empty."));
                return;
            }
            // The name is the local time down to the millisecond, so two saves within one second
            // still get different proposals: 09:05:07 and 42 ms ends in "090507042.txt".
            const QString proposed =
                QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) +
                QLatin1Char('/') +
                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")) +
                QStringLiteral(".txt");
            const QString path = factory_->saveFileName(nullptr, tr("Save the meeting"), proposed,
                                                        QStringLiteral("text(*.txt)"));
            if (path.isEmpty()) {
                return;
            }
            QFile file(path);
            // Truncate drops what an existing file held, and Text turns each newline written below
            // into the platform's line ending.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
                qWarning() << "cannot write the meeting transcript" << path;
                return;
            }
            for (const QJsonValue& element : utterances) {
                // An element that is not an object is skipped without ending the loop, so the
                // utterances after it are still written, in array order.
                if (!element.isObject()) {
                    continue;
                }
                const QJsonObject utterance = element.toObject();
                QString block =
                    tr("Speaker") + utterance.value(QStringLiteral("spkid")).toString() +
                    QStringLiteral(":\n") + utterance.value(QStringLiteral("result")).toString() +
                    QStringLiteral("\n");
                // The presence of the key alone decides. With spkid "1", result "hello" and a
                // translation "hallo", the block is "Speaker1:", "hello", "hallo" and a blank
                // line; a trans without transResult adds an empty line instead.
                if (utterance.contains(QStringLiteral("trans"))) {
                    block += utterance.value(QStringLiteral("trans"))
                                 .toObject()
                                 .value(QStringLiteral("transResult"))
                                 .toString() +
                             QStringLiteral("\n");
                }
                block += QStringLiteral("\n");
                // The bytes are in the system's local 8-bit encoding, so whatever reads the file
                // back has to decode it that way rather than assume UTF-8.
                file.write(block.toLocal8Bit());
            }
            file.close();
            break;
        }
        default:
            break;
    }
}

void AIMain::SendNavWebUrl(int type, const QString& url) {
    onCefOpenNativeWeb(type, url);
}

// Type 1 takes url as an address to open; every other type takes it as words to search for.
void AIMain::onCefOpenNativeWeb(int type, const QString& url) {
    if (url.isEmpty()) {
        return;
    }
    qInfo().noquote() << "SendNavWebUrl = " << url << ", type = " << type;
    if (type == 1) {
        // A url without one of these two prefixes never reaches the desktop, because the test
        // below stops before openUrl. It gets the same message to the pages as a launch that
        // failed.
        const bool web =
            url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
        if (!web || !QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode))) {
            broadcastMainEvent(QStringLiteral("ErrorMsg2Web"),
                               tr("The link failed to open. Please try again."));
        }
        return;
    }
    // The search text goes into the query as one value: "&", "#", "+" or spaces in it must not
    // end the value or start a fragment.
    const QString address =
        Endpoints::instance().webSearchPrefix() + QString::fromLatin1(QUrl::toPercentEncoding(url));
    // Searching for "a&b c" makes the address end in "a%26b%20c", so the whole text stays one
    // value.
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}
