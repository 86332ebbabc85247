// The pages' device settings into the web window, through the bridge's dispatch: "sendsettings"
// with any value as the channel delivers it (or an object of a known type with any "data"), and
// the "mousecef" requests for the settings and for another record folder. Every push is a push
// message whose settings payload is one JSON object, and the stored digit size and DPI stay ones
// the mouse takes.

#include "core/app_settings.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/web_window.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace {

const char* const kTypes[] = {
    "left_swipe",    "right_swipe", "zoom_enabled", "inertia_scroll", "edge_touch",
    "sky_spotlight", "sky_checked", "dpi",          "sky_digit_size", "sky_digit_color",
    "inputValue",    "record_tip",  "voiceScene",
};
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

QVariantList channelArguments(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isArray()
               ? document.array().toVariantList()
               : QVariantList{QJsonValue::fromVariant(document.toVariant()).toVariant()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WebWindow& w = fuzz::webWindow();
    fuzz::Input input(data, size);
    const uint8_t selector = input.byte();
    // Each folder the dialog gives adds a mount entry to the loopback server that stays while
    // the program runs (a user picks folders by hand); a run of millions would only grow.
    static int folderAnswers = 0;
    w.desk->dialogsAnswer = (selector & 0x10) != 0 && folderAnswers < 1000;
    if (w.desk->dialogsAnswer && (selector % 3) == 2) {
        ++folderAnswers;
    }
    w.desk->folderAnswer = (selector & 0x20) ? w.records : w.scratch + QStringLiteral("/program");
    const uint8_t type = input.byte();
    const QByteArray rest = input.rest();
    switch (selector % 3) {
        case 0:
            w.window->onCefInvokeMethod(1, QStringLiteral("main"), QStringLiteral("sendsettings"),
                                        channelArguments(rest));
            break;
        case 1: {
            const QJsonValue value =
                QJsonValue::fromVariant(channelArguments("[" + rest + "]").value(0));
            const QJsonObject object{{QStringLiteral("type"), kTypes[type % kTypeCount]},
                                     {QStringLiteral("data"), value}};
            w.window->onCefInvokeMethod(1, QStringLiteral("main"), QStringLiteral("sendsettings"),
                                        {object.toVariantMap()});
            break;
        }
        default:
            w.window->onCefInvokeMethod(1, QStringLiteral("main"), QStringLiteral("mousecef"),
                                        {QString::fromUtf8(rest)});
            break;
    }
    fuzz::settle();
    fuzz::takePushes(w, [](const QJsonObject& message) {
        if (message.value(QStringLiteral("action")) == QLatin1String("PushDeviceSetting")) {
            fuzz::payloadObject(message, QStringLiteral("payload"));
        }
    });
    const AppSettings& settings = AppSettings::instance();
    const int digits = settings.sky_digit_size.value;
    if (digits != 0 && digits != 12 && digits != 25 && digits != 50) {
        std::abort();
    }
    static const QStringList dpis = {"800", "1200", "1600", "2000", "2400"};
    if (!dpis.contains(settings.mouse_dpi.value)) {
        std::abort();
    }
    return 0;
}
