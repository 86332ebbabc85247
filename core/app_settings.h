#pragma once

#include <QReadWriteLock>
#include <QSettings>
#include <QString>
#include <memory>

// One typed setting: its ini key (without the group) and the cached value.
template <typename T>
struct SettingItem {
    QString key;
    T value;
};

// The "mkey" group, kept as one block.
struct MkeySettings {
    SettingItem<QString> fun{"fun", "enter"};
    SettingItem<QString> searchEngine;  // default from the endpoints configuration
    SettingItem<QString> url{"url", ""};
    SettingItem<QString> mkeyShortcutKeyCode{"mkeyShortcutKeyCode", ""};
};

// Free helpers on a QSettings object. Each read returns whether the key was present; an absent
// key leaves the item as it was.
bool readSettingInt(QSettings& s, SettingItem<int>& item);
bool readSettingString(QSettings& s, SettingItem<QString>& item);
bool readSettingBool(QSettings& s, SettingItem<bool>& item);
bool readGroupSettingString(QSettings& s, const QString& group, SettingItem<QString>& item);
bool readGroupSettingBool(QSettings& s, const QString& group, SettingItem<bool>& item);
void writeGroupSettingString(QSettings& s, const QString& group, const SettingItem<QString>& item);
void writeGroupSettingBool(QSettings& s, const QString& group, const SettingItem<bool>& item);

// The user's settings in "setting.ini". Writes (load, save and the setters) happen on the GUI
// thread, which may also read the items' values directly. Any other thread reads through get(),
// which takes the store's read lock and returns a copy, so it never sees a half-written string.
class AppSettings {
  public:
    static AppSettings& instance();

    // A store on an explicit file (tests); instance() uses settingsFilePath().
    explicit AppSettings(const QString& iniPath);
    ~AppSettings();
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // <per-user config folder>/Zephrin/setting.ini
    static QString settingsFilePath();

    void load();
    void save();
    // The start-up rule: a file that holds "is_ini_exist" is loaded; any other (missing,
    // unreadable, or written by someone else) is a first start and gets every default written.
    // Returns true for a first start.
    bool loadOrWriteDefaults();

    void setInt(SettingItem<int>& item, int value);
    void setString(SettingItem<QString>& item, const QString& value);
    void setBool(SettingItem<bool>& item, bool value);
    void setLanguageString(SettingItem<QString>& item, const QString& value);
    // A string item of any group other than "General" ("local" for ui_language).
    void setGroupString(const QString& group, SettingItem<QString>& item, const QString& value);

    template <typename T>
    T get(const SettingItem<T>& item) const {
        QReadLocker locker(&lock_);
        return item.value;
    }

    // Exposed for the first-start test ("is_ini_exist" present or not).
    QSettings* settings() const { return settings_.get(); }

    // General
    SettingItem<bool> is_ini_exist{"is_ini_exist", true};
    SettingItem<QString> mouse_dpi{"mouse_dpi", "1600"};
    SettingItem<int> left_swipe{"left_swipe", 0};
    SettingItem<int> right_swipe{"right_swipe", 0};
    SettingItem<int> inertia_scroll{"inertia_scroll", 0};
    SettingItem<int> zoom_enabled{"zoom_enabled", 0};
    SettingItem<int> edge_touch{"edge_touch", 0};
    SettingItem<bool> checked_spot{"checked_spot", true};
    SettingItem<bool> checked_digit{"checked_digit", true};
    SettingItem<int> sky_spotlight{"sky_spotlight", 100};
    SettingItem<int> sky_digit_size{"sky_digit_size", 12};
    SettingItem<QString> sky_digit_color{"sky_digit_color", "red"};
    SettingItem<int> record_tip{"record_tip", 1};
    SettingItem<QString> record_save_path{"record_save_path", ""};
    SettingItem<int> voice_mode{"voice_mode", 2};
    SettingItem<bool> is_auto_start{"is_auto_start", false};
    SettingItem<bool> auto_ai_create{"auto_ai_create", false};
    SettingItem<QString> device_serial_num{"device_serial_num", ""};
    SettingItem<QString> mouse_work_mode_tag{"mouse_work_mode_tag", "1"};
    SettingItem<bool> textpicker_disabled{"textpicker_disabled", true};
    // language
    SettingItem<QString> input{"input", "zh_cn"};
    SettingItem<QString> inputacent{"inputacent", "mandarin"};
    SettingItem<QString> rlang{"rlang", ""};
    // local
    SettingItem<QString> ui_language{"ui_language", "zh"};
    // mkey
    MkeySettings mkey;
    // trans_language
    SettingItem<QString> trans_from{"from", "cn"};
    SettingItem<QString> trans_to{"to", "en"};
    SettingItem<QString> trans_input{"input", "zh_cn"};
    // setting
    SettingItem<bool> is_rid_punc{"is_rid_punc", false};
    // meeting
    SettingItem<bool> meeting_is_trans{"is_trans", true};
    SettingItem<bool> meeting_is_distinguish_roles{"is_distinguish_roles", true};
    SettingItem<QString> meeting_audio_language{"audio_language", "cn"};
    SettingItem<QString> meeting_trans_language{"trans_language", "en"};
    SettingItem<QString> meeting_microphone{"microphone", "mouse"};

  private:
    void loadGeneral();
    void saveGeneral();
    template <typename Visitor>
    void visitGeneral(Visitor&& visit);
    template <typename Visitor>
    void visitGroups(Visitor&& visit);

    mutable QReadWriteLock lock_;
    std::unique_ptr<QSettings> settings_;
};
