#include "core/app_settings.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "core/constants.h"
#include "core/endpoints.h"
#include "kits/platform/private_folder.h"

namespace {

// QSettings reads the slash as a group separator, so "language/input" and "trans_language/input"
// stay two entries although both items have the key "input".
QString groupKey(const QString& group, const QString& key) {
    return QStringLiteral("%1/%2").arg(group, key);
}

// Text that is not a whole number, such as "abc" or "12.5", gives 0 and not the item's default: a
// damaged sky_spotlight loads as 0, not 100.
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
    // Anything else counts as true, even "off" or "no", while " FALSE " is false once trimmed.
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

// The file holds the token pass phrase: it is readable by this user alone. A missing file is
// created empty at 0600 before QSettings writes it, because QSettings' rewrites keep the mode of
// the file they replace; one that others can read (written before) is tightened. The folders
// made for it are 0700 (QSettings would make them open to all); existing ones keep their mode.
void keepPrivate(const QString& path) {
    constexpr QFile::Permissions kPrivate =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    constexpr QFile::Permissions kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QFileInfo info(path);
    if (!info.exists()) {
        QFile file;
        PrivateFolder::makeMissingLevels(info.path());
        PrivateFolder::createFile(path, file);
        return;
    }
    if ((info.permissions() & kOthers) != 0 && QFile::setPermissions(path, kPrivate)) {
        qInfo().noquote() << path << "was readable by other users: now readable by this user only";
    }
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
    keepPrivate(iniPath);
    // The codec must be set before any value is read or written, or non-ASCII text would be
    // garbled.
    settings_->setIniCodec("UTF-8");
    // Filled before any load, so an absent mkey/searchEngine keeps the endpoints' value. Endpoints
    // uses only the static settingsFilePath(), so building one singleton inside the other does not
    // recurse.
    mkey.searchEngine = {"searchEngine", Endpoints::instance().searchEngineDefault()};
}

AppSettings::~AppSettings() = default;

QString AppSettings::settingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
           QLatin1String(constants::kProgramName) + QLatin1String("/setting.ini");
}

// Every item once, in member order: the General group (bare keys) and then the grouped items in
// the order load and save walk them. Load and save both go through these lists.
template <typename Visitor>
void AppSettings::visitGeneral(Visitor&& visit) {
    // Being in this list gets the marker written by save, so that loadOrWriteDefaults finds it at
    // the next start.
    visit(is_ini_exist);
    visit(mouse_dpi);
    visit(left_swipe);
    visit(right_swipe);
    visit(inertia_scroll);
    visit(zoom_enabled);
    visit(edge_touch);
    visit(checked_spot);
    visit(checked_digit);
    visit(sky_spotlight);
    visit(sky_digit_size);
    visit(sky_digit_color);
    visit(record_tip);
    visit(record_save_path);
    visit(voice_mode);
    visit(is_auto_start);
    visit(auto_ai_create);
    visit(device_serial_num);
    visit(mouse_work_mode_tag);
    visit(textpicker_disabled);
}

// An item missing from these lists is neither loaded nor saved. Grouped items may be text or bool;
// an int would need its own readGroup and writeGroup overloads.
template <typename Visitor>
void AppSettings::visitGroups(Visitor&& visit) {
    const QString language = QStringLiteral("language");
    const QString local = QStringLiteral("local");
    const QString mkeyGroup = QStringLiteral("mkey");
    const QString trans = QStringLiteral("trans_language");
    const QString setting = QStringLiteral("setting");
    const QString meeting = QStringLiteral("meeting");
    visit(language, input);
    visit(language, inputacent);
    visit(language, rlang);
    visit(local, ui_language);
    visit(mkeyGroup, mkey.fun);
    visit(mkeyGroup, mkey.searchEngine);
    visit(mkeyGroup, mkey.url);
    visit(mkeyGroup, mkey.mkeyShortcutKeyCode);
    visit(trans, trans_from);
    visit(trans, trans_to);
    visit(trans, trans_input);
    visit(setting, is_rid_punc);
    visit(meeting, meeting_audio_language);
    visit(meeting, meeting_is_distinguish_roles);
    visit(meeting, meeting_is_trans);
    visit(meeting, meeting_microphone);
    visit(meeting, meeting_trans_language);
}

namespace {

// One name per direction lets the generic lambdas below leave the choice of reader or writer to
// the item's type.
void readGeneral(QSettings& s, SettingItem<int>& item) {
    readSettingInt(s, item);
}
void readGeneral(QSettings& s, SettingItem<QString>& item) {
    readSettingString(s, item);
}
void readGeneral(QSettings& s, SettingItem<bool>& item) {
    readSettingBool(s, item);
}
void readGroup(QSettings& s, const QString& group, SettingItem<QString>& item) {
    readGroupSettingString(s, group, item);
}
void readGroup(QSettings& s, const QString& group, SettingItem<bool>& item) {
    readGroupSettingBool(s, group, item);
}
void writeGroup(QSettings& s, const QString& group, const SettingItem<QString>& item) {
    writeGroupSettingString(s, group, item);
}
void writeGroup(QSettings& s, const QString& group, const SettingItem<bool>& item) {
    writeGroupSettingBool(s, group, item);
}

}  // namespace

// Takes no lock: load already holds it, and QReadWriteLock is not recursive by default, so locking
// again would deadlock.
void AppSettings::loadGeneral() {
    visitGeneral([this](auto& item) { readGeneral(*settings_, item); });
}

void AppSettings::load() {
    QWriteLocker locker(&lock_);
    loadGeneral();
    visitGroups([this](const QString& group, auto& item) { readGroup(*settings_, group, item); });
}

// Only the marker's presence counts, so is_ini_exist=false still loads. A file with just an
// [endpoints] group is a first start: save adds the defaults and leaves those entries in place.
// The search_engine value in force is then stored as mkey/searchEngine, which later loads use.
bool AppSettings::loadOrWriteDefaults() {
    if (settings_->contains(is_ini_exist.key)) {
        load();
        return false;
    }
    save();
    return true;
}

void AppSettings::saveGeneral() {
    visitGeneral([this](const auto& item) { settings_->setValue(item.key, item.value); });
}

void AppSettings::save() {
    QReadLocker locker(&lock_);
    saveGeneral();
    visitGroups(
        [this](const QString& group, const auto& item) { writeGroup(*settings_, group, item); });
}

// Writes under the bare key, so it fits General items only, as do setString and setBool. A grouped
// item would land in General, and load would still read its group entry.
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

// Leaves the locking to setGroupString. It must not be given trans_input, whose key is also
// "input": that would overwrite language/input.
void AppSettings::setLanguageString(SettingItem<QString>& item, const QString& value) {
    setGroupString(QStringLiteral("language"), item, value);
}

// The group is not checked: a name other than the one visitGroups uses for the item stores an
// entry that load never reads.
void AppSettings::setGroupString(const QString& group, SettingItem<QString>& item,
                                 const QString& value) {
    QWriteLocker locker(&lock_);
    item.value = value;
    settings_->setValue(groupKey(group, item.key), value);
}
