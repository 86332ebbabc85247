/*
 * Drives a real SettingsDialog through its child widgets and checks what it shows, emits, saves
 * and how wide it lays out its texts. Each test builds a dialog of its own, often after setting
 * fields of the shared AppSettings singleton, because the dialog takes its starting state from
 * there. init() puts the singleton and the files on disk back to a known state before each test
 * and each data row. Modal boxes are answered by a timer armed before the click that opens them,
 * since that click returns only once the box is closed.
 */
#include <QtCore/private/qobject_p.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>
#include <QtTest>
#include <functional>

#include "core/app_settings.h"
#include "core/constants.h"
#include "kits/platform/autostart_entry.h"
#include "shell/settings_dialog.h"

// Runs under its own X server with a configuration folder of its own (XDG_CONFIG_HOME, set in
// main before anything reads it): the settings file and the autostart entry never touch the
// user's.
namespace {

// Decodes the literal as UTF-8, so the Chinese, Japanese, Korean and Arabic texts compare equal to
// the dialog's strings whatever the locale of the machine.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Every signal of the dialog's own that is emitted while the recorder is on, even from inside
// the constructor, where no QSignalSpy can be attached yet.
QStringList g_dialogSignals;
void recordSignal(QObject* caller, int index, void**) {
    const QMetaObject& meta = SettingsDialog::staticMetaObject;
    if (caller->metaObject() == &meta && index >= meta.methodOffset()) {
        g_dialogSignals << QString::fromLatin1(meta.method(index).name());
    }
}
// Only the hook for the start of a signal is filled; the slot and end hooks stay null. The set is
// a global because Qt works with the pointer it is given for as long as the set is registered.
QSignalSpyCallbackSet g_recorder{recordSignal, nullptr, nullptr, nullptr};

// Reads the settings file instead of the AppSettings fields, so a test sees what was really saved.
// A missing key gives an empty string, which matches neither "true" nor "false".
QString iniValue(const QString& key) {
    QSettings ini(AppSettings::settingsFilePath(), QSettings::IniFormat);
    return ini.value(key).toString();
}

// Answers the next message box that opens, after checking its texts, with a key or a button.
void answerNextBox(const QString& title, const QString& text, std::function<void(QMessageBox*)> act,
                   bool* seen) {
    // The timer fires inside the event loop that the modal box runs, while the click that opened
    // it is still waiting. The lambda copies its arguments, but seen is a plain pointer: arm this
    // just before the click, with a flag that lives until the box is answered.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(title, text, act, seen);  // not up yet
            return;
        }
        *seen = box->windowTitle() == title && box->text() == text;
        // The texts are recorded, not asserted, and the box is answered even when they differ.
        // Otherwise the box would stay open and the test would hang instead of failing on its
        // flag.
        act(box);
    });
}

// Long texts for the two labels, the primary buttons and the navigation entry; the rest keeps
// its source text.
class LongTranslator : public QTranslator {
  public:
    // Qt sends no language change event for a translator that reports itself empty, and one
    // without a loaded catalogue does so by default. Returning false makes this one count like a
    // real catalogue.
    bool isEmpty() const override { return false; }
    // A null string means "no translation here", and Qt then goes on to the source text. An empty
    // but non-null string would be taken as the translation and blank the control.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) != "SettingsDialog") {
            return {};
        }
        const QString text = QString::fromUtf8(source);
        if (text == u("当前版本")) {
            return "Version of the installed program";
        }
        // Deliberately short: this label must still become as wide as the long one, which shows
        // that the column shares one width.
        if (text == u("存储位置")) {
            return "Where";
        }
        if (text == u("前 往")) {
            return "Open the folder in the file manager";
        }
        if (text == u("软件设置")) {
            return "Settings of the program itself, all of them";
        }
        return {};
    }
};

// Picks out the labels of the settings rows by their minimum width, which never goes below 110;
// other labels must stay under that to be left out. It still finds them after a longer translation
// has widened them. The pointers belong to the dialog and are valid only as long as it lives.
QList<QLabel*> rowLabels(const SettingsDialog& dialog) {
    QList<QLabel*> labels;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->minimumWidth() >= 110) {
            labels << label;
        }
    }
    return labels;
}

// Collects what the dialog shows at this moment, in whatever language it was last given, so call
// it after retranslateUi().
QStringList dialogTexts(const SettingsDialog& dialog) {
    QStringList texts;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        texts << label->text();
    }
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        texts << button->text();
    }
    // The navigation entry is a list item, not a widget, so findChildren cannot reach it.
    texts << dialog.findChild<QListWidget*>()->item(0)->text();
    // A null QString equals an empty one, so this drops the entries of all controls without text.
    texts.removeAll(QString());
    return texts;
}

// Matches the text currently shown, so after a retranslation the translated text must be passed.
// It looks at QPushButton only, not at tool buttons, and gives null when nothing matches.
QPushButton* primaryButton(const SettingsDialog& dialog, const QString& source) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == source) {
            return button;
        }
    }
    return nullptr;
}

}  // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is no test
// itself but fills the table for the test it is named after, and init() runs again for each row.
class TestSettingsDialog : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void construction();
    void savedLanguageSelectsItem_data();
    void savedLanguageSelectsItem();
    void pickingLanguages();
    void nothingIsEmittedOrWrittenAtConstruction();
    void autostartRoundTrip();
    void autostartAlreadyRegisteredChangesOnlyTheSetting();
    void failedAutostartShowsRealState();
    void clearCachePrompt_data();
    void clearCachePrompt();
    void storageFolder();
    void updateCheck();
    void widthsFollowLongTranslation();
    void catalogues_data();
    void catalogues();
    void screenshotWithChineseText();
};

void TestSettingsDialog::init() {
    AppSettings& settings = AppSettings::instance();
    // Setting the field changes memory only and writes no file, so the removals below leave the
    // disk clean.
    settings.is_auto_start.value = false;
    settings.ui_language.value = "zh";
    QFile::remove(AutostartEntry::filePath());
    QFile::remove(AppSettings::settingsFilePath());
    // rmdir succeeds only on an empty folder. The path has to be free because
    // failedAutostartShowsRealState() creates a plain file of the same name.
    QDir().rmdir(QFileInfo(AutostartEntry::filePath()).absolutePath());
    // The same path again, this time for the plain file which that test leaves behind; with it in
    // place no later test could write an autostart entry. Whichever of the two calls does not
    // apply fails quietly.
    QFile::remove(QFileInfo(AutostartEntry::filePath()).absolutePath());
}

void TestSettingsDialog::construction() {
    SettingsDialog dialog;
    QCOMPARE(dialog.objectName(), QString("settingsRoot"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(dialog.size(), QSize(900, 620));
    // The child is found by its object name. If the dialog renames it, findChild returns null and
    // this line crashes rather than reports a failure.
    QCOMPARE(dialog.findChild<QLabel*>("stVersion")->text(), QString(constants::kAppVersion));
    QCOMPARE(dialog.findChild<QLineEdit*>()->text(),
             QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    QVERIFY(dialog.findChild<QLineEdit*>()->isReadOnly());
    auto* nav = dialog.findChild<QListWidget*>();
    QCOMPARE(nav->count(), 1);
    QCOMPARE(nav->currentRow(), 0);
    QVERIFY(!nav->item(0)->icon().isNull());
    // The rounded frame: the corner pixel lies outside the mask, the middle inside.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!dialog.mask().contains(QPoint(0, 0)));
    // The middle of the 900 by 620 window.
    QVERIFY(dialog.mask().contains(QPoint(450, 310)));
    // The close button only hides the dialog.
    dialog.findChild<QToolButton*>("stClose")->click();
    QVERIFY(dialog.isHidden());
}

void TestSettingsDialog::savedLanguageSelectsItem_data() {
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown");
    // An empty code is a case of its own: it selects Simplified Chinese, not the first item as an
    // unknown code does.
    QTest::newRow("empty") << "" << u("简体中文");
    QTest::newRow("ko") << "ko" << u("한국어");
    QTest::newRow("zh-HK") << "zh-HK" << u("繁體中文");
    QTest::newRow("en") << "en"
                        << "English";
    // A code that is not in the list falls back to the first item, which is Japanese.
    QTest::newRow("outside the list") << "fr" << u("日本語");
    // Codes are compared with their letter case, so "EN" does not match "en" and counts as
    // unknown.
    QTest::newRow("other letter case") << "EN" << u("日本語");
}

void TestSettingsDialog::savedLanguageSelectsItem() {
    QFETCH(QString, saved);
    QFETCH(QString, shown);
    // Has to be set before the dialog is built, since the constructor selects the item.
    AppSettings::instance().ui_language.value = saved;
    SettingsDialog dialog;
    auto* box = dialog.findChild<QComboBox*>();
    QCOMPARE(box->count(), 8);
    QCOMPARE(box->currentText(), shown);
}

void TestSettingsDialog::pickingLanguages() {
    AppSettings::instance().ui_language.value = "ko";
    SettingsDialog dialog;
    auto* box = dialog.findChild<QComboBox*>();
    QSignalSpy changed(&dialog, &SettingsDialog::languageChanged);
    // Korean is the second item, so index 1 is what the saved "ko" has already selected, and a
    // pick that changes nothing must stay silent.
    box->setCurrentIndex(1);  // already current
    QCOMPARE(changed.count(), 0);
    // Walking the list from the first item, each pick is a change and emits its code.
    QStringList codes;
    // The walk starts with "ko" current, so the first item, "ja", is already a change, and so is
    // each item after it: eight picks, eight codes.
    for (const auto& language : SettingsDialog::languages()) {
        box->setCurrentText(language.first);
        // Taking the emission out ties it to its pick. A silent pick leaves the list of codes
        // short, and a second emission would stay queued and shift the codes that follow.
        if (!changed.isEmpty()) {
            codes << changed.takeFirst().at(0).toString();
        }
    }
    QCOMPARE(codes, QStringList({"ja", "ko", "zh", "en", "ar", "it", "de", "zh-HK"}));
    // The walk ended on "zh-HK", so English is a change the first time and none the second time.
    box->setCurrentText("English");
    QCOMPARE(changed.takeFirst().at(0).toString(), QString("en"));
    box->setCurrentText("English");
    QCOMPARE(changed.count(), 0);
}

void TestSettingsDialog::nothingIsEmittedOrWrittenAtConstruction() {
    // A saved "on" and a language other than the first: filling the controls must neither
    // emit nor write the autostart entry or the settings file.
    AppSettings::instance().is_auto_start.value = true;
    // English is not the first item, so the constructor has to move the selection, which is where
    // an unwanted change could be announced.
    AppSettings::instance().ui_language.value = "en";
    g_dialogSignals.clear();
    qt_register_signal_spy_callbacks(&g_recorder);
    // Built on the heap so that construction alone falls between the two registrations while the
    // dialog lives on for the checks below.
    auto dialog = std::make_unique<SettingsDialog>();
    // The hook applies to the whole process, so it is taken out again at once.
    qt_register_signal_spy_callbacks(nullptr);
    QCOMPARE(g_dialogSignals, QStringList());
    QVERIFY(dialog->findChild<QCheckBox*>()->isChecked());
    // init() removed both files, so finding either of them here would mean that the constructor
    // wrote it.
    QVERIFY(!QFile::exists(AutostartEntry::filePath()));
    QVERIFY(!QFile::exists(AppSettings::settingsFilePath()));
}

void TestSettingsDialog::autostartRoundTrip() {
    SettingsDialog dialog;
    auto* sw = dialog.findChild<QCheckBox*>();
    const QString program = QCoreApplication::applicationFilePath();
    QVERIFY(!sw->isChecked());
    sw->click();
    QVERIFY(sw->isChecked());
    // The entry holds the program's path alone, without arguments.
    QCOMPARE(AutostartEntry::command(), QStringList{program});
    // The click has to reach three places: the autostart entry, the settings file and the field in
    // memory.
    QCOMPARE(iniValue("is_auto_start"), QString("true"));
    QVERIFY(AppSettings::instance().is_auto_start.value);
    sw->click();
    QVERIFY(!sw->isChecked());
    // Switching off deletes the entry file instead of marking it as disabled.
    QVERIFY(!QFile::exists(AutostartEntry::filePath()));
    QCOMPARE(iniValue("is_auto_start"), QString("false"));
}

void TestSettingsDialog::autostartAlreadyRegisteredChangesOnlyTheSetting() {
    // Registers the program behind the dialog's back while the setting is still off.
    QVERIFY(AutostartEntry::enable(QCoreApplication::applicationFilePath()));
    QFile entry(AutostartEntry::filePath());
    QVERIFY(entry.open(QIODevice::Append));
    // A marker that a rewritten entry would lose, so equal bytes afterwards prove that the file
    // was left alone.
    entry.write("# kept as it is\n");
    entry.close();
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray before = entry.readAll();
    entry.close();
    SettingsDialog dialog;
    // The switch starts from the saved setting, not from the entry on disk: it is off here
    // although the entry exists, so one click turns it on.
    dialog.findChild<QCheckBox*>()->click();
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(entry.readAll(), before);
    QCOMPARE(iniValue("is_auto_start"), QString("true"));
}

void TestSettingsDialog::failedAutostartShowsRealState() {
    // A plain file where the autostart folder belongs: the entry cannot be written.
    QFile blocker(QFileInfo(AutostartEntry::filePath()).absolutePath());
    // Opens only because init() has cleared the folder of that name away.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsDialog dialog;
    auto* sw = dialog.findChild<QCheckBox*>();
    // Swallows the expected warning and also demands it: Qt Test fails the test if the message
    // never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("autostart: cannot write the entry"));
    sw->click();
    // The switch goes back to off, and "false" is saved, because the state shown follows what was
    // achieved and not what was asked for.
    QVERIFY(!sw->isChecked());
    QCOMPARE(iniValue("is_auto_start"), QString("false"));
    QVERIFY(!AppSettings::instance().is_auto_start.value);
}

void TestSettingsDialog::clearCachePrompt_data() {
    QTest::addColumn<QString>("answer");
    // The number of cacheCleared signals expected, not a flag, so a doubled signal fails too.
    QTest::addColumn<int>("cleared");
    QTest::newRow("OK") << "ok" << 1;
    QTest::newRow("Cancel") << "cancel" << 0;
    QTest::newRow("Enter takes the default, Cancel") << "enter" << 0;
    QTest::newRow("Escape") << "escape" << 0;
}

void TestSettingsDialog::clearCachePrompt() {
    QFETCH(QString, answer);
    QFETCH(int, cleared);
    SettingsDialog dialog;
    QSignalSpy spy(&dialog, &SettingsDialog::cacheCleared);
    bool seen = false;
    answerNextBox(
        u("清除缓存"), u("修改生效需要重启程序，是否重启?"),
        [answer](QMessageBox* box) {
            if (answer == "ok") {
                box->button(QMessageBox::Ok)->click();
            } else if (answer == "cancel") {
                box->button(QMessageBox::Cancel)->click();
            } else {
                // The key goes to the box itself and not to a button, so the box decides: Return
                // takes its default button and Escape its cancelling one.
                QTest::keyClick(box, answer == "enter" ? Qt::Key_Return : Qt::Key_Escape);
            }
        },
        &seen);
    // Returns after the box has been answered, so the flag and the signal count are final on the
    // next lines.
    primaryButton(dialog, u("立即清理"))->click();
    QVERIFY(seen);
    QCOMPARE(spy.count(), cleared);
}

// Opening a folder goes to whoever handles file URLs; a test takes that role.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    // Has to stay a slot taking a QUrl, because setUrlHandler finds it by its name at run time.
    void open(const QUrl& url) { opened << url; }
};

void TestSettingsDialog::storageFolder() {
    UrlCatcher catcher;
    // Takes over file URLs for the whole process, so no file manager opens during the test.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    SettingsDialog dialog;
    primaryButton(dialog, u("前 往"))->click();
    QCOMPARE(catcher.opened,
             QList<QUrl>{QUrl::fromLocalFile(QCoreApplication::applicationDirPath())});
    // A folder that went away gets a notice instead.
    const QString missing = QDir::tempPath() + "/zephrin-missing-folder";
    // Read-only keeps out the user's typing, not setText(). The button works from the path in this
    // field, so changing it is enough to point it at a missing folder.
    dialog.findChild<QLineEdit*>()->setText(missing);
    bool seen = false;
    answerNextBox(
        u("提示"), u("存储目录不存在：\n") + QDir::toNativeSeparators(missing),
        [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); }, &seen);
    primaryButton(dialog, u("前 往"))->click();
    QVERIFY(seen);
    // Still the one URL from before: the missing folder was not passed on to the handler.
    QCOMPARE(catcher.opened.size(), 1);
    // The catcher is a local object, so the handler is taken back before it goes out of scope.
    QDesktopServices::unsetUrlHandler("file");
}

void TestSettingsDialog::updateCheck() {
    SettingsDialog dialog;
    QSignalSpy asked(&dialog, &SettingsDialog::checkUpdateRequested);
    // This is a tool button, which primaryButton() does not look at. If no button carries the
    // text, nothing is clicked and the count of 0 fails the test.
    for (QToolButton* button : dialog.findChildren<QToolButton*>()) {
        if (button->text() == u("检查更新")) {
            button->click();
        }
    }
    QCOMPARE(asked.count(), 1);
}

void TestSettingsDialog::widthsFollowLongTranslation() {
    SettingsDialog dialog;
    const QList<QLabel*> labels = rowLabels(dialog);
    QCOMPARE(labels.size(), 5);
    for (QLabel* label : labels) {
        QCOMPARE(label->maximumWidth(), 110);  // the source texts are narrower
    }
    LongTranslator translator;
    QCoreApplication::installTranslator(&translator);
    dialog.retranslateUi();
    // The dialog keeps the strings it has fetched, so the long texts stay for the measuring below.
    // With the translator gone, the second retranslateUi() gets the source texts again.
    QCoreApplication::removeTranslator(&translator);

    // Must be the font that the dialog measures its own texts with, or the exact widths below will
    // not match.
    QFont font(SettingsDialog::kFontFamily);
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const int widest = metrics.horizontalAdvance("Version of the installed program");
    // Makes sure the text really exceeds the minimum of 110; otherwise the checks that follow
    // would prove nothing.
    QVERIFY(widest > 110);
    for (QLabel* label : labels) {
        QCOMPARE(label->minimumWidth(), widest);
        QCOMPARE(label->maximumWidth(), widest);
    }
    auto* go = primaryButton(dialog, "Open the folder in the file manager");
    QVERIFY(go);
    QCOMPARE(go->minimumSize(),
             QSize(metrics.horizontalAdvance("Open the folder in the file manager") + 32, 30));
    // LongTranslator has no text for this button, so it keeps its minimum of 96.
    QCOMPARE(primaryButton(dialog, u("立即清理"))->minimumSize(), QSize(96, 30));
    auto* nav = dialog.findChild<QListWidget*>();
    // The entry is measured in bold, so the column has room for the wider form of the text.
    QFont bold = nav->font();
    bold.setBold(true);
    const int entry = QFontMetrics(bold).horizontalAdvance(nav->item(0)->text());
    // Text width plus 68, but at least 180: an entry 100 wide would give 168 and so 180, one 200
    // wide gives 268.
    QCOMPARE(nav->minimumWidth(), std::max(180, entry + 68));
    QVERIFY(nav->minimumWidth() > 180);
    // Names of languages, title, version and path stay as they are.
    QCOMPARE(dialog.findChild<QComboBox*>()->itemText(0), u("日本語"));
    QCOMPARE(dialog.findChild<QLabel*>("stVersion")->text(), QString(constants::kAppVersion));

    // Back to the short source texts: the widths shrink to their minimums again.
    dialog.retranslateUi();
    for (QLabel* label : labels) {
        QCOMPARE(label->maximumWidth(), 110);
    }
    QCOMPARE(go->minimumSize(), QSize(64, 30));
    QCOMPARE(nav->minimumWidth(), 180);
}

void TestSettingsDialog::catalogues_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("update");
    QTest::newRow("ar") << "ar" << u("الإصدار الحالي") << u("التحقق من وجود تحديثات");
    QTest::newRow("de") << "de"
                        << "Aktuelle Version"
                        << "Nach Updates suchen";
    QTest::newRow("en") << "en"
                        << "Current version"
                        << "Check for updates";
    QTest::newRow("it") << "it"
                        << "Versione attuale"
                        << "Verifica aggiornamenti";
    QTest::newRow("ja") << "ja" << u("現在のバージョン") << u("アップデートを確認");
    QTest::newRow("ko") << "ko" << u("현재 버전") << u("업데이트 확인");
    QTest::newRow("zh") << "zh" << u("当前版本") << u("检查更新");
    QTest::newRow("zh-HK") << "zh-HK" << u("目前版本") << u("檢查更新");
}

void TestSettingsDialog::catalogues() {
    QFETCH(QString, code);
    QFETCH(QString, version);
    QFETCH(QString, update);
    QTranslator catalogue;
    // The catalogue comes from the resources built into the program; "zh-HK", for example, loads
    // tavrix_zh-HK.qm.
    QVERIFY(catalogue.load(QString(":/res/translations/tavrix_%1.qm").arg(code)));
    SettingsDialog dialog;
    QCoreApplication::installTranslator(&catalogue);
    dialog.retranslateUi();
    QCoreApplication::removeTranslator(&catalogue);
    const QStringList texts = dialogTexts(dialog);
    QVERIFY2(texts.contains(version), qPrintable(texts.join('|')));
    QVERIFY2(texts.contains(update), qPrintable(texts.join('|')));
    // Every label is as wide as the widest one.
    const QList<QLabel*> labels = rowLabels(dialog);
    for (QLabel* label : labels) {
        QCOMPARE(label->maximumWidth(), labels.first()->maximumWidth());
    }
}

void TestSettingsDialog::screenshotWithChineseText() {
    AppSettings::instance().ui_language.value = "zh";
    SettingsDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(100);
    const QImage shot = dialog.grab().toImage();
    const QString folder = qEnvironmentVariable("ZEPHRIN_ARTEFACT_DIR");
    if (!folder.isEmpty()) {
        // The picture is kept only when a folder is named in the environment; the checks below run
        // either way.
        QDir().mkpath(folder);
        QVERIFY(shot.save(folder + "/settings_dialog_zh.png"));
    }
    // The CJK labels are drawn with a font that has their glyphs (no boxes): the label text's
    // font covers every character.
    for (QLabel* label : rowLabels(dialog)) {
        const QFontMetrics metrics(label->font());
        for (const QChar c : label->text()) {
            QVERIFY2(metrics.inFont(c), qPrintable(label->text()));
        }
        // And something dark is drawn where the label is.
        const QRect area(label->mapTo(&dialog, QPoint(0, 0)), label->size());
        // Counts the pixels with a grey value below 200 in the label's area, to tell drawn text
        // from an empty background.
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // Scales from widget coordinates to picture pixels, which differ on a scaled
                // display: at a factor of 2 the picture is 1800 wide and x = 100 reads column 200.
                dark += qGray(shot.pixel(x * shot.width() / dialog.width(),
                                         y * shot.height() / dialog.height())) < 200;
            }
        }
        QVERIFY2(dark > 20, qPrintable(label->text()));
    }
}

// Written out instead of QTEST_MAIN because the variable has to be set before QApplication exists.
// The folder is declared first, so it is deleted only after the application object is gone.
int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestSettingsDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_dialog.moc"
