#include <sys/stat.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

#include "core/app_settings.h"
#include "tests/fixtures/umask_scope.h"

namespace {

// The mask drops the file type, so a regular file of mode 0100600 gives 0600. A failed stat gives
// 0, which no expected mode equals, so a missing file fails the comparison.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The file is closed when f goes out of scope, so a store opened afterwards sees the whole text. A
// failed QVERIFY leaves only this helper: the test is marked as failed but its caller goes on.
void writeIni(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

}  // namespace

class TestAppSettings : public QObject {
    Q_OBJECT
  private slots:
    void firstStartWritesEveryDefault() {
        QTemporaryDir dir;
        // The folder does not exist yet, so the store has to create it along with the file.
        const QString path = dir.filePath("Zephrin/setting.ini");
        {
            AppSettings s(path);
            QVERIFY(s.loadOrWriteDefaults());
            QCOMPARE(s.mouse_dpi.value, QStringLiteral("1600"));
        }  // destruction writes the file
        QSettings file(path, QSettings::IniFormat);
        // allKeys counts the keys inside groups too. Adding or removing a stored default changes
        // this number here and in loadRules.
        QCOMPARE(file.allKeys().size(), 37);
        QCOMPARE(file.value("is_ini_exist").toString(), QStringLiteral("true"));
        QCOMPARE(file.value("sky_spotlight").toInt(), 100);
        QCOMPARE(file.value("sky_digit_color").toString(), QStringLiteral("red"));
        QCOMPARE(file.value("voice_mode").toInt(), 2);
        QCOMPARE(file.value("mouse_work_mode_tag").toString(), QStringLiteral("1"));
        QCOMPARE(file.value("language/input").toString(), QStringLiteral("zh_cn"));
        QCOMPARE(file.value("language/inputacent").toString(), QStringLiteral("mandarin"));
        QCOMPARE(file.value("local/ui_language").toString(), QStringLiteral("zh"));
        QCOMPARE(file.value("mkey/fun").toString(), QStringLiteral("enter"));
        QVERIFY(file.value("mkey/searchEngine").toString().startsWith("https://"));
        QCOMPARE(file.value("trans_language/from").toString(), QStringLiteral("cn"));
        QCOMPARE(file.value("trans_language/input").toString(), QStringLiteral("zh_cn"));
        QCOMPARE(file.value("setting/is_rid_punc").toString(), QStringLiteral("false"));
        QCOMPARE(file.value("meeting/microphone").toString(), QStringLiteral("mouse"));
        // First start leaves the endpoints group out of the file, although the same file may hold
        // one.
        QVERIFY(!file.childGroups().contains("endpoints"));
    }

    // Each row: the ini text, then checks on the loaded store.
    void loadRules_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("firstStart");
        QTest::addColumn<int>("leftSwipe");
        QTest::addColumn<bool>("checkedSpot");
        QTest::addColumn<bool>("isRidPunc");
        QTest::addColumn<QString>("mouseDpi");

        // Missing keys leave the fields at their defaults: 0, true, false and "1600".
        QTest::newRow("only marker") << QByteArray("[General]\nis_ini_exist=true\n") << false << 0
                                     << true << false << "1600";
        QTest::newRow("int not a number")
            << QByteArray("[General]\nis_ini_exist=true\nleft_swipe=abc\n") << false << 0 << true
            << false << "1600";
        // The marker counts with the value 1 as well as with true.
        QTest::newRow("int value") << QByteArray("[General]\nis_ini_exist=1\nleft_swipe=3\n")
                                   << false << 3 << true << false << "1600";
        // A word other than false reads as true. The default of is_rid_punc is false, so its true
        // here can only come from parsing "no", not from falling back.
        QTest::newRow("bool word no is true")
            << QByteArray(
                   "[General]\nis_ini_exist=true\nchecked_spot=no\n[setting]\n"
                   "is_rid_punc=no\n")
            << false << 0 << true << true << "1600";
        QTest::newRow("bool FALSE any case")
            << QByteArray("[General]\nis_ini_exist=true\nchecked_spot=FaLsE\n") << false << 0
            << false << false << "1600";
        QTest::newRow("bool zero") << QByteArray("[General]\nis_ini_exist=true\nchecked_spot=0\n")
                                   << false << 0 << false << false << "1600";
        // A key that is present but empty differs from a missing one: the field becomes "" and not
        // "1600".
        QTest::newRow("empty string kept")
            << QByteArray("[General]\nis_ini_exist=true\nmouse_dpi=\n") << false << 0 << true
            << false << "";
        // Without the marker the values 5, false and 800 are not taken over; the fields hold 0,
        // true and "1600".
        QTest::newRow("no marker is a first start")
            << QByteArray("[General]\nleft_swipe=5\nchecked_spot=false\nmouse_dpi=800\n") << true
            << 0 << true << false << "1600";
    }
    void loadRules() {
        QFETCH(QByteArray, ini);
        QFETCH(bool, firstStart);
        QTemporaryDir dir;
        const QString path = dir.filePath("setting.ini");
        writeIni(path, ini);
        {
            AppSettings s(path);
            // The return value is true exactly when the marker was missing and the defaults were
            // written.
            QCOMPARE(s.loadOrWriteDefaults(), firstStart);
            QTEST(s.left_swipe.value, "leftSwipe");
            QTEST(s.checked_spot.value, "checkedSpot");
            QTEST(s.is_rid_punc.value, "isRidPunc");
            QTEST(s.mouse_dpi.value, "mouseDpi");
        }
        QSettings file(path, QSettings::IniFormat);
        // Each row has one '=' per key, so counting them gives the number of keys: the row with
        // the marker, checked_spot and is_rid_punc gives 3.
        if (firstStart) {
            // Every key overwritten with its default.
            QCOMPARE(file.allKeys().size(), 37);
            QCOMPARE(file.value("left_swipe").toInt(), 0);
        } else {
            // Loading adds nothing to the file.
            QCOMPARE(file.allKeys().size(), ini.count('='));
        }
    }

    void unknownKeysStayAndSettersAlwaysWrite() {
        QTemporaryDir dir;
        const QString path = dir.filePath("setting.ini");
        // left_swipe is absent here on purpose: finding it later proves that setting an unchanged
        // value still writes it.
        writeIni(path, "[General]\nis_ini_exist=true\nsomething_else=7\n[endpoints]\napi_base=x\n");
        {
            AppSettings s(path);
            s.loadOrWriteDefaults();
            s.setInt(s.left_swipe, s.left_swipe.value);  // same value: still written
            // This setter puts the key under the language group by itself, while setGroupString is
            // told its group.
            s.setLanguageString(s.input, "en_us");
            s.setGroupString("local", s.ui_language, "de");
            s.setBool(s.is_auto_start, true);
            // A setter changes the value in memory at once, not just the file.
            QCOMPARE(s.input.value, QStringLiteral("en_us"));
        }
        QSettings file(path, QSettings::IniFormat);
        QVERIFY(file.contains("left_swipe"));
        QCOMPARE(file.value("language/input").toString(), QStringLiteral("en_us"));
        QCOMPARE(file.value("local/ui_language").toString(), QStringLiteral("de"));
        QCOMPARE(file.value("is_auto_start").toString(), QStringLiteral("true"));
        QCOMPARE(file.value("something_else").toInt(), 7);
        QCOMPARE(file.value("endpoints/api_base").toString(), QStringLiteral("x"));
    }

    void readerThreadSeesWholeValues() {
        QTemporaryDir dir;
        AppSettings s(dir.filePath("setting.ini"));
        // The two values differ in length and in letter, so a mixture of them or a cut value
        // equals neither.
        const QString a(4096, 'a');
        const QString b(8192, 'b');
        // Set before the reader starts, or its first reads could see the default and be counted as
        // bad.
        s.setString(s.device_serial_num, a);
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0};
        std::atomic<int> reads{0};
        std::unique_ptr<QThread> reader(QThread::create([&] {
            while (!stop) {
                const QString v = s.get(s.device_serial_num);
                if (v != a && v != b) {
                    ++bad;
                }
                ++reads;
            }
        }));
        reader->start();
        // Keep writing until the reader has read many times in between, however the two
        // threads are scheduled.
        for (int i = 0; i < 20000 || reads < 2000; ++i) {
            // Odd passes write a and even ones b, so each write replaces the value with the other
            // one.
            s.setString(s.device_serial_num, (i % 2) ? a : b);
        }
        // The reader uses locals by reference, so it must have ended before they are destroyed.
        stop = true;
        reader->wait();
        QCOMPARE(bad.load(), 0);
    }

    // The file holds the token pass phrase: 0600 however it came to be written.
    void fileIsReadableByItsUserAlone_data() {
        QTest::addColumn<QByteArray>("before");  // the file before the start; empty: none
        QTest::addColumn<int>("modeBefore");
        QTest::addColumn<bool>("change");  // a setter after the start
        QTest::newRow("first start") << QByteArray() << 0 << false;
        QTest::newRow("settings change") << QByteArray("is_ini_exist=true\n") << 0600 << true;
        QTest::newRow("0644 file of an earlier version")
            << QByteArray("is_ini_exist=true\nvoice_mode=1\n") << 0644 << false;
        QTest::newRow("0644 file, then a change")
            << QByteArray("is_ini_exist=true\nvoice_mode=1\n") << 0644 << true;
    }
    void fileIsReadableByItsUserAlone() {
        QFETCH(QByteArray, before);
        QFETCH(int, modeBefore);
        QFETCH(bool, change);
        // A umask that lets others read new files, as on most desktops: under 077 every new
        // file is private anyway and the check would show nothing.
        const UmaskScope umask(022);
        QTemporaryDir dir;
        const QString path = dir.filePath("Zephrin/setting.ini");
        if (!before.isEmpty()) {
            QVERIFY(QDir().mkpath(dir.filePath("Zephrin")));
            writeIni(path, before);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(modeBefore)) == 0);
        }
        if (modeBefore == 0644) {
            QTest::ignoreMessage(QtInfoMsg,
                                 qPrintable(path + " was readable by other users: now readable "
                                                   "by this user only"));
        }
        AppSettings s(path);
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(s.loadOrWriteDefaults(), before.isEmpty());
        if (change) {
            s.setInt(s.voice_mode, 2);
        }
        s.settings()->sync();
        QCOMPARE(s.settings()->status(), QSettings::NoError);
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("voice_mode").toInt(),
                 before.contains("voice_mode=1") && !change ? 1 : 2);
    }

    // The folders made for the file are this user's alone from the start (umask 022 would leave
    // them open to all); a folder that is already there keeps its mode.
    void foldersMadeForTheFileAreItsUsersAlone_data() {
        QTest::addColumn<int>("existingMode");  // of the settings folder; 0: none yet
        QTest::newRow("settings folder and its parent made") << 0;
        QTest::newRow("existing 0755 settings folder kept") << 0755;
    }
    void foldersMadeForTheFileAreItsUsersAlone() {
        QFETCH(int, existingMode);
        const UmaskScope umask(022);
        QTemporaryDir dir;
        const QString config = dir.filePath("config");
        const QString folder = config + "/Zephrin";
        if (existingMode != 0) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(existingMode)) == 0);
        }
        {
            AppSettings s(folder + "/setting.ini");
            QVERIFY(s.loadOrWriteDefaults());
            s.settings()->sync();
            QCOMPARE(s.settings()->status(), QSettings::NoError);
        }
        QCOMPARE(modeOf(folder), mode_t(existingMode != 0 ? existingMode : 0700));
        QCOMPARE(modeOf(config), mode_t(existingMode != 0 ? 0755 : 0700));
        QCOMPARE(modeOf(folder + "/setting.ini"), mode_t(0600));
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
