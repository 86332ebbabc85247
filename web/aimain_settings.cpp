// The device settings exchange with the main pages: every current value pushed as one
// "PushDeviceSetting", each change a page sends stored and handed to the hub, the record folder,
// the interface language, and the autostart entry.

#include <functional>

#include <QColor>
#include <QDebug>
#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "core/app_settings.h"
#include "core/startup_helpers.h"
#include "kits/platform/autostart_entry.h"
#include "server/local_web_server.h"
#include "speech/record_list_manager.h"
#include "web/aimain.h"
#include "web/aimain_factory.h"
#include "web/json_values.h"

namespace {

struct DigitSize {
    const char* name;
    int value;
};

// Digit-size names of the pages and the sizes they stand for, both directions.
const DigitSize kDigitSizes[] = {{"small", 12}, {"medium", 25}, {"large", 50}};

struct DpiCode {
    unsigned dpi;
    // The five codes equal the DPI divided by 30 and rounded: 800 / 30 = 26.7 gives 27, and 1600 /
    // 30 = 53.3 gives 53. They are looked up and not computed, so a new step needs its own row.
    int code;
};

// The DPI steps the pages offer and the code the mouse takes for each.
const DpiCode kDpiCodes[] = {{800, 27}, {1200, 40}, {1600, 53}, {2000, 67}, {2400, 80}};

// A stored size that is not in the table shows as "small", so the pages always receive a name they
// know.
QString digitSizeName(int value) {
    for (const DigitSize& size : kDigitSizes) {
        if (size.value == value) {
            return QLatin1String(size.name);
        }
    }
    return QStringLiteral("small");
}

// A value that is not a string, or a name not in the table, gives 0. If 0 is stored, digitSizeName
// reports it to the pages as "small".
int digitSizeValue(const QJsonValue& name) {
    for (const DigitSize& size : kDigitSizes) {
        if (name.isString() && name.toString() == QLatin1String(size.name)) {
            return size.value;
        }
    }
    return 0;
}

// Names are matched exactly, case included: "red" is found, "Red" is not.
QColor digitColor(const QString& name) {
    static const QHash<QString, QColor> colours = {
        {QStringLiteral("red"), Qt::red},     {QStringLiteral("green"), Qt::green},
        {QStringLiteral("blue"), Qt::blue},   {QStringLiteral("black"), Qt::black},
        {QStringLiteral("white"), Qt::white},
    };
    return colours.value(name);  // invalid for any other name
}

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

using Handler = std::function<void(AIMain&, const QJsonObject&)>;

// An integer setting: the signal first (the hub writes the mouse), then the store.
Handler intHandler(SettingItem<int> AppSettings::*item, std::function<void(AIMain&, int)> emitter) {
    // The handler keeps a pointer to the member, not to a value, and fetches the settings object
    // when it runs. One function can so serve every integer setting, each with its own signal.
    return [item, emitter](AIMain& window, const QJsonObject& object) {
        const auto data = object.constFind(QStringLiteral("data"));
        // A message without "data" changes nothing: no signal goes out and the stored value stays.
        if (data == object.constEnd()) {
            return;
        }
        const int n = wholeNumber(data.value());
        emitter(window, n);
        AppSettings& settings = AppSettings::instance();
        settings.setInt(settings.*item, n);
    };
}

}  // namespace

void AIMain::getSettingToUI() {
    AppSettings& settings = AppSettings::instance();
    const QString skyChecked =
        compact(QJsonObject{{QStringLiteral("fly"), true},
                            {QStringLiteral("spot"), settings.checked_spot.value},
                            {QStringLiteral("digit"), settings.checked_digit.value}});

    if (settings.record_save_path.value.isEmpty()) {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                             QStringLiteral("_record");
        // The application-data folder itself may not exist yet on a fresh account. What is
        // made here holds the user's recordings: this user only (a folder the user picks later
        // keeps its own permissions).
        if (!QDir(path).exists() && !makePrivatePath(path)) {
            qDebug() << "mkdir failed ,path:" << path;
        }
        settings.setString(settings.record_save_path, path);
        LocalWebServer::instance().mount(QStringLiteral("/records"), path);
        if (record_list_mgr_) {
            record_list_mgr_->setBase(path, LocalWebServer::instance().baseUrl());
            record_list_mgr_->refreshAll();
        }
    }

    const QJsonObject payload{
        {QStringLiteral("left_swipe"), settings.left_swipe.value},
        {QStringLiteral("right_swipe"), settings.right_swipe.value},
        {QStringLiteral("inertia_scroll"), settings.inertia_scroll.value},
        {QStringLiteral("zoom_enabled"), settings.zoom_enabled.value},
        {QStringLiteral("dpi"), settings.mouse_dpi.value},
        {QStringLiteral("edge_touch"), settings.edge_touch.value},
        {QStringLiteral("ske_checked"), skyChecked},
        {QStringLiteral("sky_spotlight"), settings.sky_spotlight.value},
        {QStringLiteral("sky_digit_size"), digitSizeName(settings.sky_digit_size.value)},
        {QStringLiteral("sky_digit_color"), settings.sky_digit_color.value},
        {QStringLiteral("record_tip"), settings.record_tip.value},
        {QStringLiteral("record_save_path"), settings.record_save_path.value},
        {QStringLiteral("voice_mode"), settings.voice_mode.value},
        {QStringLiteral("lan_recognize"), settings.input.value},
        {QStringLiteral("local_ui_lang"), settings.ui_language.value},
    };
    const QJsonObject message =
        pushMessage(QStringLiteral("PushDeviceSetting"),
                    QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Indented)));
    sendPushMessage(message);
    qDebug().noquote() << "PushDeviceSetting = "
                       << QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Indented));
}

// Takes one change at a time, an object with "type" and usually "data", and hands it to the
// handler for that type. Nothing is pushed back to the pages from here.
void AIMain::sendsettings(const QJsonValue& value) {
    qDebug().noquote() << "---------sendsettings: " << compact(value.toObject());
    if (value.isNull() || value.isUndefined()) {
        return;
    }
    const QJsonObject object = value.toObject();
    if (!object.contains(QStringLiteral("type"))) {
        return;
    }

    // The table is built once, on the first call, and shared by every later one. The handlers
    // therefore capture no window and receive it as an argument instead.
    static const QHash<QString, Handler> handlers = {
        {QStringLiteral("left_swipe"),
         intHandler(&AppSettings::left_swipe,
                    [](AIMain& w, int n) { emit w.SendWriteLeftSwipe(n); })},
        {QStringLiteral("right_swipe"),
         intHandler(&AppSettings::right_swipe,
                    [](AIMain& w, int n) { emit w.SendWriteRightSwipe(n); })},
        {QStringLiteral("zoom_enabled"),
         intHandler(&AppSettings::zoom_enabled,
                    [](AIMain& w, int n) { emit w.SendWriteZoomEnable(n != 0); })},
        {QStringLiteral("inertia_scroll"),
         intHandler(&AppSettings::inertia_scroll,
                    [](AIMain& w, int n) { emit w.SendWriteInertiaScroll(n != 0); })},
        {QStringLiteral("edge_touch"),
         intHandler(&AppSettings::edge_touch,
                    [](AIMain& w, int n) { emit w.SendWriteEdgeTouch(n != 0); })},
        {QStringLiteral("sky_spotlight"),
         intHandler(&AppSettings::sky_spotlight,
                    [](AIMain& w, int n) { emit w.SendWriteSkySpotlight(n); })},
        {QStringLiteral("sky_checked"), [](AIMain& w, const QJsonObject& o) { w.setLightMode(o); }},
        {QStringLiteral("dpi"), [](AIMain& w, const QJsonObject& o) { w.setDevDpi(o); }},
        {QStringLiteral("sky_digit_size"),
         [](AIMain& w, const QJsonObject& o) {
             const QJsonValue data = o.value(QStringLiteral("data"));
             if (data.isUndefined() || data.isNull()) {
                 return;
             }
             const int size = digitSizeValue(data);
             emit w.SendWriteSkyDigitSize(size);
             AppSettings& settings = AppSettings::instance();
             settings.setInt(settings.sky_digit_size, size);
         }},
        {QStringLiteral("sky_digit_color"),
         [](AIMain& w, const QJsonObject& o) {
             const QJsonValue data = o.value(QStringLiteral("data"));
             // Only a non-empty string is taken, so an incomplete message cannot blank the stored
             // colour name.
             if (!data.isString() || data.toString().isEmpty()) {
                 return;
             }
             const QString name = data.toString();
             // The signal carries a QColor while the store keeps the name, because getSettingToUI
             // sends the name back to the pages.
             emit w.SendWriteSkyDigitColor(digitColor(name));
             AppSettings& settings = AppSettings::instance();
             settings.setString(settings.sky_digit_color, name);
         }},
        {QStringLiteral("inputValue"),
         [](AIMain& w, const QJsonObject& o) {
             AppSettings& settings = AppSettings::instance();
             // The work mode is set even when the message brings no usable language, and it
             // matches the 1 in the signal at the end.
             settings.setString(settings.mouse_work_mode_tag, QStringLiteral("1"));
             const QJsonValue input = o.value(QStringLiteral("data"));
             if (input.isString() && !input.toString().isEmpty()) {
                 settings.setLanguageString(settings.input, input.toString());
             }
             const QJsonValue accent = o.value(QStringLiteral("accent"));
             if (accent.isString() && !accent.toString().isEmpty()) {
                 settings.setLanguageString(settings.inputacent, accent.toString());
             }
             const QJsonValue rlang = o.value(QStringLiteral("rlang"));
             // Unlike the two values above, rlang is written every time. A message with only data
             // "en" sets input to "en", keeps the old inputacent and clears rlang, so no rlang
             // from an earlier choice stays behind.
             settings.setLanguageString(settings.rlang,
                                        rlang.isString() ? rlang.toString() : QString());
             // Emitted after the stores, so a receiver that reads the settings finds the new
             // values.
             emit w.mouseVoiceModeChanged(1);
         }},
        {QStringLiteral("record_tip"),
         [](AIMain& w, const QJsonObject& o) {
             const auto data = o.constFind(QStringLiteral("data"));
             if (data == o.constEnd()) {
                 return;
             }
             const int n = wholeNumber(data.value());
             w.setRecordTip(n == 1);
             AppSettings& settings = AppSettings::instance();
             settings.setInt(settings.record_tip, n);
             emit w.signalRecordTip(n == 1);
         }},
        {QStringLiteral("voiceScene"),
         [](AIMain&, const QJsonObject& o) {
             const auto data = o.constFind(QStringLiteral("data"));
             if (data == o.constEnd()) {
                 return;
             }
             AppSettings& settings = AppSettings::instance();
             // This value is only stored; no signal goes out with it.
             settings.setInt(settings.voice_mode, wholeNumber(data.value()));
         }},
    };

    const auto handler = handlers.constFind(object.value(QStringLiteral("type")).toString());
    // An unknown type, or one that is not a string, finds no handler and is dropped silently.
    if (handler != handlers.constEnd()) {
        handler.value()(*this, object);
    }
}

// Expects the DPI as a string: "1600" is stored as "1600" and sends code 53 to the mouse. The
// number 1600 is logged as an error, and "1000" is ignored because the table has no such step.
void AIMain::setDevDpi(const QJsonObject& object) {
    const auto data = object.constFind(QStringLiteral("data"));
    if (data == object.constEnd()) {
        return;
    }
    if (!data.value().isString() || data.value().toString().isEmpty()) {
        qDebug().noquote() << "mouse dpi error: " << compact(object);
        return;
    }
    bool ok = false;
    const unsigned dpi = data.value().toString().toUInt(&ok, 10);
    // Text that is not a plain unsigned number, such as "fast" or "-800", stops here.
    if (!ok) {
        return;
    }
    for (const DpiCode& step : kDpiCodes) {
        if (step.dpi == dpi) {
            AppSettings& settings = AppSettings::instance();
            // The number is formatted anew, so "0800" is stored as "800", the same form as the
            // other steps.
            settings.setString(settings.mouse_dpi, QString::number(dpi));
            emit SendWriteDPIRequest(step.code);
            return;
        }
    }
}

// Both switches are set by every message. One that is missing or not a boolean counts as off, so
// {"digit": true} turns the digit on and the spot off.
void AIMain::setLightMode(const QJsonObject& object) {
    const auto data = object.constFind(QStringLiteral("data"));
    if (data == object.constEnd()) {
        return;
    }
    // The object is needed as real JSON here, although getSettingToUI sends the same switches out
    // as text.
    if (!data.value().isObject()) {
        qDebug() << "'data' is not object.";
        return;
    }
    const QJsonObject switches = data.value().toObject();
    const bool digit = switches.value(QStringLiteral("digit")).toBool(false);
    const bool spot = switches.value(QStringLiteral("spot")).toBool(false);
    emit SendWriteSkyChecked(digit, spot);
    AppSettings& settings = AppSettings::instance();
    settings.setBool(settings.checked_digit, digit);
    settings.setBool(settings.checked_spot, spot);
}

// Lets the user pick a folder and points the store, the server and the index at it before the hub
// hears of it. Nothing here moves existing recordings, so the list then shows what the new folder
// holds.
void AIMain::RequestChangeRecordSavePath() {
    AppSettings& settings = AppSettings::instance();
    const QString folder = factory_->existingFolder(this, tr("请选择录制文件保存目录"),
                                                    settings.record_save_path.value);
    // Cancelling gives an empty path and leaves the folder as it was; the pages still get the
    // settings and the list below.
    if (!folder.isEmpty()) {
        settings.setString(settings.record_save_path, folder);
        LocalWebServer::instance().mount(QStringLiteral("/records"), folder);
        if (record_list_mgr_) {
            record_list_mgr_->setBase(folder, LocalWebServer::instance().baseUrl());
            record_list_mgr_->refreshAll();
        }
        emit SendWriteRecordSavePath(folder);
    }
    getSettingToUI();
    // Sends the first ten records, so the pages replace a list that may belong to the previous
    // folder.
    PostRecordList(0, 10);
}

void AIMain::setLocalLanguage(const QString& lang) {
    if (lang.isEmpty()) {
        return;
    }
    AppSettings& settings = AppSettings::instance();
    // The language is stored before the signal and the push, since getSettingToUI reads it from
    // the store.
    settings.setGroupString(QStringLiteral("local"), settings.ui_language, lang);
    emit uiLanguageChanged(lang);
    getSettingToUI();
}

bool isAutoStartEnabled(const QString& appPath) {
    // The entry quotes its Exec path and reads it back unquoted, so a path with spaces or
    // quotes compares as the program's own.
    return AutostartEntry::isEnabled(appPath);
}

// Failures are only logged. The function returns nothing, so a caller that needs the real state
// has to ask isAutoStartEnabled afterwards.
void setAutoStartEnabled(const QString& appPath, bool on) {
    QString error;
    if (on) {
        // An entry that already starts this path is left alone. One that names another path does
        // not count as enabled, so enable is called with the current path.
        if (!AutostartEntry::isEnabled(appPath) && !AutostartEntry::enable(appPath, &error)) {
            qWarning() << "autostart: cannot write" << AutostartEntry::filePath() << "-" << error;
        }
    } else if (!AutostartEntry::disable(&error)) {
        qWarning() << "autostart: cannot remove" << AutostartEntry::filePath() << "-" << error;
    }
}
