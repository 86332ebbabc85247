#include "core/app_settings.h"

#include <QStandardPaths>

#include "core/constants.h"
#include "core/endpoints.h"

namespace {

QString groupKey(const QString& group, const QString& key) {
    return QStringLiteral("%1/%2").arg(group, key);
}

int toInt(const QVariant& v) {
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : 0;
}

// QSettings hands ini values back as text; "false", "0" and empty (any case) are false.
bool toBool(const QVariant& v) {
    if (v.userType() == QMetaType::Bool) {
        return v.toBool();
    }
    const QString text = v.toString().trimmed();
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

bool readString(QSettings& s, const QString& key, SettingItem<QString>& item) {
    if (!s.contains(key)) {
        return false;
    }
    const QVariant v = s.value(key);
    item.value = v.canConvert<QString>() ? v.toString() : QString();
    return true;
}

bool readBool(QSettings& s, const QString& key, SettingItem<bool>& item) {
    if (!s.contains(key)) {
        return false;
    }
    item.value = toBool(s.value(key));
    return true;
}

}  // namespace

bool readSettingInt(QSettings& s, SettingItem<int>& item) {
    if (!s.contains(item.key)) {
        return false;
    }
    item.value = toInt(s.value(item.key));
    return true;
}

bool readSettingString(QSettings& s, SettingItem<QString>& item) {
    return readString(s, item.key, item);
}

bool readSettingBool(QSettings& s, SettingItem<bool>& item) {
    return readBool(s, item.key, item);
}

bool readGroupSettingString(QSettings& s, const QString& group, SettingItem<QString>& item) {
    return readString(s, groupKey(group, item.key), item);
}

bool readGroupSettingBool(QSettings& s, const QString& group, SettingItem<bool>& item) {
    return readBool(s, groupKey(group, item.key), item);
}

void writeGroupSettingString(QSettings& s, const QString& group, const SettingItem<QString>& item) {
    s.setValue(groupKey(group, item.key), item.value);
}

void writeGroupSettingBool(QSettings& s, const QString& group, const SettingItem<bool>& item) {
    s.setValue(groupKey(group, item.key), item.value);
}

AppSettings& AppSettings::instance() {
    static AppSettings store(settingsFilePath());
    return store;
}

AppSettings::AppSettings(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {
    settings_->setIniCodec("UTF-8");
    mkey.searchEngine = {"searchEngine", Endpoints::instance().searchEngineDefault()};
}

AppSettings::~AppSettings() = default;

QString AppSettings::settingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
           QLatin1String(constants::kProgramName) + QLatin1String("/setting.ini");
}

void AppSettings::loadGeneral() {
    QSettings& s = *settings_;
    readSettingBool(s, is_ini_exist);
    readSettingString(s, mouse_dpi);
    readSettingInt(s, left_swipe);
    readSettingInt(s, right_swipe);
    readSettingInt(s, inertia_scroll);
    readSettingInt(s, zoom_enabled);
    readSettingInt(s, edge_touch);
    readSettingBool(s, checked_spot);
    readSettingBool(s, checked_digit);
    readSettingInt(s, sky_spotlight);
    readSettingInt(s, sky_digit_size);
    readSettingString(s, sky_digit_color);
    readSettingInt(s, record_tip);
    readSettingString(s, record_save_path);
    readSettingInt(s, voice_mode);
    readSettingBool(s, is_auto_start);
    readSettingBool(s, auto_ai_create);
    readSettingString(s, device_serial_num);
    readSettingString(s, mouse_work_mode_tag);
    readSettingBool(s, textpicker_disabled);
}

void AppSettings::load() {
    QWriteLocker locker(&lock_);
    loadGeneral();
    QSettings& s = *settings_;
    readGroupSettingString(s, "language", input);
    readGroupSettingString(s, "language", inputacent);
    readGroupSettingString(s, "language", rlang);
    readGroupSettingString(s, "local", ui_language);
    readGroupSettingString(s, "mkey", mkey.fun);
    readGroupSettingString(s, "mkey", mkey.searchEngine);
    readGroupSettingString(s, "mkey", mkey.url);
    readGroupSettingString(s, "mkey", mkey.mkeyShortcutKeyCode);
    readGroupSettingString(s, "trans_language", trans_from);
    readGroupSettingString(s, "trans_language", trans_to);
    readGroupSettingString(s, "trans_language", trans_input);
    readGroupSettingBool(s, "setting", is_rid_punc);
    readGroupSettingString(s, "meeting", meeting_audio_language);
    readGroupSettingBool(s, "meeting", meeting_is_distinguish_roles);
    readGroupSettingBool(s, "meeting", meeting_is_trans);
    readGroupSettingString(s, "meeting", meeting_microphone);
    readGroupSettingString(s, "meeting", meeting_trans_language);
}

bool AppSettings::loadOrWriteDefaults() {
    if (settings_->contains(is_ini_exist.key)) {
        load();
        return false;
    }
    save();
    return true;
}

void AppSettings::saveGeneral() {
    QSettings& s = *settings_;
    s.setValue(is_ini_exist.key, is_ini_exist.value);
    s.setValue(mouse_dpi.key, mouse_dpi.value);
    s.setValue(left_swipe.key, left_swipe.value);
    s.setValue(right_swipe.key, right_swipe.value);
    s.setValue(inertia_scroll.key, inertia_scroll.value);
    s.setValue(zoom_enabled.key, zoom_enabled.value);
    s.setValue(edge_touch.key, edge_touch.value);
    s.setValue(checked_spot.key, checked_spot.value);
    s.setValue(checked_digit.key, checked_digit.value);
    s.setValue(sky_spotlight.key, sky_spotlight.value);
    s.setValue(sky_digit_size.key, sky_digit_size.value);
    s.setValue(sky_digit_color.key, sky_digit_color.value);
    s.setValue(record_tip.key, record_tip.value);
    s.setValue(record_save_path.key, record_save_path.value);
    s.setValue(voice_mode.key, voice_mode.value);
    s.setValue(is_auto_start.key, is_auto_start.value);
    s.setValue(auto_ai_create.key, auto_ai_create.value);
    s.setValue(device_serial_num.key, device_serial_num.value);
    s.setValue(mouse_work_mode_tag.key, mouse_work_mode_tag.value);
    s.setValue(textpicker_disabled.key, textpicker_disabled.value);
}

void AppSettings::save() {
    QReadLocker locker(&lock_);
    saveGeneral();
    QSettings& s = *settings_;
    writeGroupSettingString(s, "language", input);
    writeGroupSettingString(s, "language", inputacent);
    writeGroupSettingString(s, "language", rlang);
    writeGroupSettingString(s, "local", ui_language);
    writeGroupSettingString(s, "mkey", mkey.fun);
    writeGroupSettingString(s, "mkey", mkey.searchEngine);
    writeGroupSettingString(s, "mkey", mkey.url);
    writeGroupSettingString(s, "mkey", mkey.mkeyShortcutKeyCode);
    writeGroupSettingString(s, "trans_language", trans_from);
    writeGroupSettingString(s, "trans_language", trans_to);
    writeGroupSettingString(s, "trans_language", trans_input);
    writeGroupSettingBool(s, "setting", is_rid_punc);
    writeGroupSettingString(s, "meeting", meeting_audio_language);
    writeGroupSettingBool(s, "meeting", meeting_is_distinguish_roles);
    writeGroupSettingBool(s, "meeting", meeting_is_trans);
    writeGroupSettingString(s, "meeting", meeting_microphone);
    writeGroupSettingString(s, "meeting", meeting_trans_language);
}

void AppSettings::setInt(SettingItem<int>& item, int value) {
    QWriteLocker locker(&lock_);
    item.value = value;
    settings_->setValue(item.key, value);
}

void AppSettings::setString(SettingItem<QString>& item, const QString& value) {
    QWriteLocker locker(&lock_);
    item.value = value;
    settings_->setValue(item.key, value);
}

void AppSettings::setBool(SettingItem<bool>& item, bool value) {
    QWriteLocker locker(&lock_);
    item.value = value;
    settings_->setValue(item.key, value);
}

void AppSettings::setLanguageString(SettingItem<QString>& item, const QString& value) {
    setGroupString(QStringLiteral("language"), item, value);
}

void AppSettings::setGroupString(const QString& group, SettingItem<QString>& item,
                                 const QString& value) {
    QWriteLocker locker(&lock_);
    item.value = value;
    settings_->setValue(groupKey(group, item.key), value);
}
