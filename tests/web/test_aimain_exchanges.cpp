// The web window's exchanges with the pages, over stand-in views: serial number and device
// status, AI text, translations typed once per id, the device settings both ways, the record
// folder, the interface language and the autostart entry, the records for the pages, meeting
// operations and navigation. Settings, records and the autostart entry live in temporary
// folders (HOME and the XDG folders point there).

#include <sys/stat.h>

#include <memory>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "core/app_settings.h"
#include "core/endpoints.h"
#include "kits/platform/autostart_entry.h"
#include "server/local_web_server.h"
#include "speech/record_list_manager.h"
#include "tests/web/exchange_test_factory.h"
#include "web/aimain.h"
#include "web/browser_tab_bar.h"

namespace {

// Creates missing parent folders first, because opening a QFile does not. WriteOnly truncates, so
// nothing of an older file survives, and a short write counts as a failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as "<missing>", so a comparison fails with a telling text and
// an absent file is not mistaken for an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Text that is not JSON, or whose top level is not an object, gives an empty object. Lookups in it
// then yield undefined values, so the caller's comparison fails instead of crashing.
QJsonObject parseObject(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Catches the URLs the program hands to the desktop's default browser.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    // QDesktopServices finds this by the name "open" given to setUrlHandler, so it has to stay a
    // slot that takes one QUrl.
    void open(const QUrl& url) { opened << url; }
};

// Writes down each settings signal of the window as "name(args)".
void watchSettingSignals(AIMain* w, QStringList* out) {
    // The lambdas keep the bare list pointer, so the list must be there whenever the window emits
    // one of these signals. The log keeps the order of emission, and tests compare the whole list,
    // so an extra signal fails them too.
    QObject::connect(w, &AIMain::SendWriteLeftSwipe,
                     [out](int n) { *out << QString("LeftSwipe(%1)").arg(n); });
    QObject::connect(w, &AIMain::SendWriteRightSwipe,
                     [out](int n) { *out << QString("RightSwipe(%1)").arg(n); });
    // QString::arg prints a bool as an integer, so the rows expect Zoom(1) or Zoom(0), not true or
    // false.
    QObject::connect(w, &AIMain::SendWriteZoomEnable,
                     [out](bool b) { *out << QString("Zoom(%1)").arg(b); });
    QObject::connect(w, &AIMain::SendWriteInertiaScroll,
                     [out](bool b) { *out << QString("Inertia(%1)").arg(b); });
    QObject::connect(w, &AIMain::SendWriteEdgeTouch,
                     [out](bool b) { *out << QString("EdgeTouch(%1)").arg(b); });
    // The digit switch comes first and the spot switch second: turning on only the spot is logged
    // as SkyChecked(0,1).
    QObject::connect(w, &AIMain::SendWriteSkyChecked,
                     [out](bool d, bool s) { *out << QString("SkyChecked(%1,%2)").arg(d).arg(s); });
    QObject::connect(w, &AIMain::SendWriteSkySpotlight,
                     [out](int n) { *out << QString("Spotlight(%1)").arg(n); });
    QObject::connect(w, &AIMain::SendWriteSkyDigitSize,
                     [out](int n) { *out << QString("DigitSize(%1)").arg(n); });
    // name() of an invalid QColor is "#000000", the same as black. The word "invalid" keeps the
    // two apart.
    QObject::connect(w, &AIMain::SendWriteSkyDigitColor, [out](const QColor& c) {
        *out << QString("DigitColor(%1)").arg(c.isValid() ? c.name() : QString("invalid"));
    });
    QObject::connect(w, &AIMain::SendWriteDPIRequest,
                     [out](int n) { *out << QString("Dpi(%1)").arg(n); });
    QObject::connect(w, &AIMain::SendWriteRecordSavePath,
                     [out](const QString& p) { *out << "RecordPath(" + p + ")"; });
    QObject::connect(w, &AIMain::signalRecordTip,
                     [out](bool b) { *out << QString("RecordTip(%1)").arg(b); });
    QObject::connect(w, &AIMain::mouseVoiceModeChanged,
                     [out](int n) { *out << QString("VoiceMode(%1)").arg(n); });
    QObject::connect(w, &AIMain::uiLanguageChanged,
                     [out](const QString& l) { *out << "UiLanguage(" + l + ")"; });
}

}  // namespace

// Each test prepares settings and record folders, builds a window with makeWindow(), plays a page
// call through invoke() or mousecef(), and then reads what the fake views recorded. The view
// helpers go through record_, so they work only after makeWindow() has run in the same test.
class TestAIMainExchanges : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void snAnswerCarriesTheDeviceState();
    void statusForwarding_data();
    void statusForwarding();
    void aiTextReachesOnlyTheAiPages();
    void translationTypedOncePerId_data();
    void translationTypedOncePerId();

    void settingsDispatch_data();
    void settingsDispatch();
    void settingsPushTypes();
    void defaultRecordFolderIsCreatedWithItsParents();
    void recordFolderDialog();
    void interfaceLanguage();
    void autostartEntryRoundTrip();

    void recordListPaging_data();
    void recordListPaging();
    void deleteRecord_data();
    void deleteRecord();
    void recordDetail_data();
    void recordDetail();
    void unknownRecordHasAnEmptyDetail();
    void updateRecordDetail_data();
    void updateRecordDetail();
    void savedRecordIsAnnounced();

    void meetingOperationsToCommands_data();
    void meetingOperationsToCommands();
    void meetingTranscript();
    void navigation_data();
    void navigation();

  private:
    std::unique_ptr<AIMain> makeWindow();
    // The position in views decides the role: 0 and 1 are the online and local main pages, 2 and 3
    // the online and local AI pages. An index out of range gives null.
    FakePageView* view(int index) const { return record_->views.value(index); }
    FakePageView* onlineMain() const { return view(0); }
    FakePageView* localMain() const { return view(1); }
    FakePageView* onlineAi() const { return view(2); }
    FakePageView* localAi() const { return view(3); }
    // Plays a page's call by emitting the signal of the local main view. Handling the pending
    // events before returning means callers can check the results at once, without waiting.
    void invoke(const QString& method, const QVariantList& args) {
        emit localMain()->invokeMethod(1, "main", method, args);
        QCoreApplication::processEvents();  // the table's slots run queued
    }
    // Packs action and payload into one JSON text, which is the single argument of the page's
    // "mousecef" call. An empty payload still goes out as an empty object.
    void mousecef(const QString& action, const QJsonObject& payload) {
        const QJsonObject call{{"action", action}, {"payload", payload}};
        invoke("mousecef", {QString::fromUtf8(QJsonDocument(call).toJson())});
    }
    // The payload texts of the pushes of one action that the online main view received.
    QList<QJsonObject> pushes(const QString& action, FakePageView* to = nullptr) const {
        // Parses each recorded "mousecef" text and keeps the whole message, not just its payload,
        // since some actions carry their content under "data" or "record". Without a view argument
        // it looks at the online main view.
        QList<QJsonObject> found;
        for (const QString& text : (to ? to : onlineMain())->eventTexts("mousecef")) {
            const QJsonObject message = parseObject(text);
            if (message.value("action").toString() == action) {
                found << message;
            }
        }
        return found;
    }
    // Empties all four views so that later checks count only the events from here on. Tests call
    // it again before each exchange that has to be counted separately.
    void clearViews() {
        for (int i = 0; i < 4; ++i) {
            view(i)->clearRecords();
        }
    }
    // sync() writes pending changes out before the file is read through a separate QSettings
    // object. The UTF-8 codec matches non-ASCII values. A key that is absent reads as an empty
    // text, so an expected "language/rlang=" accepts both an empty and a missing entry.
    QString iniValue(const QString& key) const {
        AppSettings::instance().settings()->sync();
        QSettings ini(AppSettings::settingsFilePath(), QSettings::IniFormat);
        ini.setIniCodec("UTF-8");
        return ini.value(key).toString();
    }
    // A record folder below records_ with its audio, PCM and (optionally) reply.json.
    QString addRecord(const QString& name, const QJsonObject& reply, bool withReply = true) {
        // The audio files bear the folder's name, so record "a" has a/a.mp3 and is served as
        // /records/a/a.mp3. Without a reply.json the record is still indexed, but has no id.
        const QString folder = records_ + "/" + name;
        writeFile(folder + "/" + name + ".mp3", "mp3");
        writeFile(folder + "/" + name + ".pcm", "pcm");
        if (withReply) {
            writeFile(folder + "/reply.json", QJsonDocument(reply).toJson());
        }
        QThread::msleep(15);  // distinct creation times: the index sorts by them
        return folder;
    }

    // Shared by all tests of the run and deleted with the test object. Whatever one test leaves
    // here is visible to the next, which is why tests remove or recreate the paths they depend on.
    QTemporaryDir home_;
    QString program_;
    QString records_;
    // Shared with the factory, so the views can still be reached after the factory has been moved
    // into the window. makeWindow() replaces it and cleanup() drops it.
    std::shared_ptr<FakeAIMainFactory::Record> record_;
    // The fake desktop: tests queue dialog answers in it and read back the dialogs, messages and
    // typed texts. An empty answer queue acts as a cancelled dialog.
    std::shared_ptr<ExchangeTestFactory::Desk> desk_;
};

void TestAIMainExchanges::initTestCase() {
    QVERIFY(home_.isValid());
    // Set before this class first calls AppSettings::instance(), so the settings file and the
    // autostart entry are looked up below the temporary folder and not in the real home.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    // With this variable unset, the data location falls back to .local/share below HOME. The test
    // of the default record folder relies on exactly that path.
    qunsetenv("XDG_DATA_HOME");
    program_ = home_.filePath("program");
    // A minimal program folder for the local pages; makeWindow() hands its path to the factory.
    QVERIFY(writeFile(program_ + "/dist/index.html", "<html>local</html>"));
}

void TestAIMainExchanges::init() {
    // A fresh record folder for each test; the settings point at it.
    records_ = home_.filePath(QString("records-%1").arg(QTest::currentTestFunction()));
    // In a data-driven test init() runs before each row, so every row gets its own folder. The tag
    // is hashed because tags hold spaces and other characters that are awkward in a path.
    if (QTest::currentDataTag()) {
        records_ += QString("-%1").arg(qHash(QString(QTest::currentDataTag())));
    }
    QDir(records_).removeRecursively();
    QVERIFY(QDir().mkpath(records_));
    AppSettings& s = AppSettings::instance();
    // The settings are one object for the whole process and keep what an earlier test stored, so
    // the record folder is set anew each time.
    s.setString(s.record_save_path, records_);
}

// The window is a local variable of the test function, so it is already destroyed here. The web
// server is shared by the whole process and outlives it, so it is stopped to let the next window
// begin with a stopped server.
void TestAIMainExchanges::cleanup() {
    record_.reset();
    desk_.reset();
    LocalWebServer::instance().stop();
}

// The record and the desk are fetched before the factory is moved into the window, because the
// pointer is null after the move. Records have to exist before this call if the window's index is
// to find them without a refresh.
std::unique_ptr<AIMain> TestAIMainExchanges::makeWindow() {
    auto factory = std::make_unique<ExchangeTestFactory>(program_);
    record_ = factory->record();
    desk_ = factory->desk();
    auto window = std::make_unique<AIMain>(std::move(factory));
    return window;
}

// --- device status, AI text, translations ---

void TestAIMainExchanges::snAnswerCarriesTheDeviceState() {
    auto w = makeWindow();
    AppSettings& s = AppSettings::instance();
    s.setString(s.device_serial_num, "SN-42");
    // QVERIFY and QCOMPARE return without a value, so they cannot stand in a lambda that returns
    // an object. A wrong number of answers, or different texts on the two pages, therefore comes
    // back as an "error" object that the caller's comparison rejects.
    auto answer = [&] {
        clearViews();
        invoke("OnReceiveSNRequest", {QString("7")});
        const QStringList online = onlineMain()->eventTexts("EchoSnRequest");
        const QStringList local = localMain()->eventTexts("EchoSnRequest");
        if (online.size() != 1 || local != online) {
            return QJsonObject{{"error", "not one answer to both main pages"}};
        }
        return parseObject(online.first());
    };
    // No status has arrived yet, and the device counts as connected until one says otherwise.
    QCOMPARE(answer(), (QJsonObject{{"sn", "SN-42"}, {"connected", true}}));
    w->OnReceiveUpdateInfoSlot(R"({"connected": false, "battery": 50})");
    QCOMPARE(answer(), (QJsonObject{{"sn", "SN-42"}, {"connected", false}}));
    w->OnReceiveUpdateInfoSlot(R"({"connected": true})");
    QCOMPARE(answer().value("connected"), QJsonValue(true));
    // answer() clears the views each time, so this covers the last exchange only: the serial
    // number does not go to the AI page.
    QVERIFY(onlineAi()->eventTexts("EchoSnRequest").isEmpty());
}

void TestAIMainExchanges::statusForwarding_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("extraTabsKept");
    QTest::addColumn<bool>("connectedAfter");
    // A status without "connected" says nothing about the link, so the state stays at its initial
    // true and the extra tabs stay open.
    QTest::newRow("no connected member") << R"({"battery": 80})" << true << true;
    QTest::newRow("connected false") << R"({"connected": false})" << false << false;
    // Once the member is present, only a real JSON true means connected. The text "yes" is treated
    // like false.
    QTest::newRow("connected not a bool") << R"({"connected": "yes"})" << false << false;
    QTest::newRow("connected true") << R"({"connected": true})" << true << true;
    // A text that cannot be parsed is still passed on to the pages as it is, but changes neither
    // the state nor the tabs.
    QTest::newRow("not JSON") << "battery=80" << true << true;
}

void TestAIMainExchanges::statusForwarding() {
    QFETCH(QString, status);
    QFETCH(bool, extraTabsKept);
    QFETCH(bool, connectedAfter);
    auto w = makeWindow();
    // The bar starts with two tabs here. The two links add one each, which makes 4, and the last
    // one opened becomes current, at index 3.
    w->resetTabItem(true, 5);
    w->onCefOpenUrlInBlank("https://example.org/a");
    w->onCefOpenUrlInBlank("https://example.org/b");
    QCOMPARE(w->tabBar()->count(), 4);
    QCOMPARE(w->tabBar()->currentIndex(), 3);

    w->OnReceiveUpdateInfoSlot(status);
    // Both main pages get the status text character for character, not a version parsed and
    // written again.
    QCOMPARE(onlineMain()->eventTexts("SendUpdateInfo"), QStringList{status});
    QCOMPARE(localMain()->eventTexts("SendUpdateInfo"), QStringList{status});
    QVERIFY(onlineAi()->eventTexts("SendUpdateInfo").isEmpty());
    // Losing the device closes the two link tabs, from 4 down to 2, and selects the first tab.
    // Otherwise both count and selection stay untouched.
    QCOMPARE(w->tabBar()->count(), extraTabsKept ? 4 : 2);
    QCOMPARE(w->tabBar()->currentIndex(), extraTabsKept ? 3 : 0);
    QCOMPARE(w->deviceConnected(), connectedAfter);
}

void TestAIMainExchanges::aiTextReachesOnlyTheAiPages() {
    auto w = makeWindow();
    w->resetTabItem(true, 5);
    QCOMPARE(w->tabPages()->currentWidget(), w->mainStack());
    // The text holds quotes and non-ASCII characters on purpose: it is wrapped in JSON twice, and
    // wrong escaping or encoding at either level would change it.
    w->OnReceiveAIResultSlot(std::string("今天 \"天气\""));
    // The arriving text also brings the AI tab to the front, although the main pages were showing
    // before.
    QCOMPARE(w->tabBar()->currentIndex(), 1);
    QCOMPARE(w->tabPages()->currentWidget(), w->aiStack());
    for (FakePageView* ai : {onlineAi(), localAi()}) {
        const QStringList texts = ai->eventTexts("mousecef");
        QCOMPARE(texts.size(), 1);
        const QJsonObject message = parseObject(texts.first());
        QCOMPARE(message.value("type").toString(), QString("push"));
        QCOMPARE(message.value("action").toString(), QString("PushAiVoiceText"));
        QVERIFY(message.value("payload").isString());  // JSON inside a text
        // The payload needs a second parse because it is itself a JSON text. The comparison covers
        // the whole object, so an extra key would fail.
        QCOMPARE(parseObject(message.value("payload").toString()),
                 (QJsonObject{{"text", QString::fromUtf8("今天 \"天气\"")}}));
    }
    QVERIFY(pushes("PushAiVoiceText", onlineMain()).isEmpty());
    QVERIFY(pushes("PushAiVoiceText", localMain()).isEmpty());
}

void TestAIMainExchanges::translationTypedOncePerId_data() {
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("typed");
    // A message is the text, the separator "@@@##" and an id. The second "hello" repeats id 1 and
    // is dropped; the third has id 2 and is typed although its text is the same.
    QTest::newRow("same id twice, then a new id")
        << QStringList{"hello@@@##1", "hello@@@##1", "hello@@@##2"}
        << QStringList{"hello", "hello"};
    // This row and the next pin a single remembered id that starts out empty. An empty id equals
    // it at first and is dropped, but counts as new once id 1 has been remembered.
    QTest::newRow("empty id before any other") << QStringList{"hello@@@##"} << QStringList{};
    QTest::newRow("empty id after another")
        << QStringList{"a@@@##1", "b@@@##"} << QStringList{"a", "b"};
    // Without the separator there is no id to compare, so nothing is typed, and an empty message
    // is ignored too.
    QTest::newRow("no separator") << QStringList{"hello", ""} << QStringList{};
    // Only the second part is the id. Both messages carry id 7, so "b" is dropped even though the
    // third parts x and y differ.
    QTest::newRow("further parts ignored")
        << QStringList{"a@@@##7@@@##x", "b@@@##7@@@##y"} << QStringList{"a"};
    QTest::newRow("ids respect case") << QStringList{"a@@@##x", "b@@@##X"} << QStringList{"a", "b"};
    QTest::newRow("non-ASCII text") << QStringList{QString::fromUtf8("你好，世界@@@##9")}
                                    << QStringList{QString::fromUtf8("你好，世界")};
}

void TestAIMainExchanges::translationTypedOncePerId() {
    QFETCH(QStringList, sent);
    QFETCH(QStringList, typed);
    auto w = makeWindow();
    // All texts of a row go to one window, so the remembered id carries over from one call to the
    // next.
    for (const QString& text : sent) {
        invoke("sendTranslateResult", {text});
    }
    QStringList got;
    // The typed text arrives as UTF-8 bytes and is decoded before the comparison; the row with
    // Chinese text depends on it.
    for (const QByteArray& bytes : desk_->typed) {
        got << QString::fromUtf8(bytes);
    }
    QCOMPARE(got, typed);
}

// --- device settings ---

void TestAIMainExchanges::settingsDispatch_data() {
    QTest::addColumn<QString>("request");  // JSON of the page's argument; "text:" sends a text
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QStringList>("stored");  // "ini key=value" after the call

    // The signal carries a code from a table, 53 for 1600, while the settings keep the page's own
    // text.
    QTest::newRow("dpi 1600") << R"({"type":"dpi","data":"1600"})" << QStringList{"Dpi(53)"}
                              << QStringList{"mouse_dpi=1600"};
    // The resolution is accepted as a text only. The number 1600 finds no entry, so the 800 set
    // beforehand stays and no signal goes out. The next row shows the same for a text outside the
    // table.
    QTest::newRow("dpi as a number")
        << R"({"type":"dpi","data":1600})" << QStringList{} << QStringList{"mouse_dpi=800"};
    QTest::newRow("dpi not in the table")
        << R"({"type":"dpi","data":"1500"})" << QStringList{} << QStringList{"mouse_dpi=800"};
    // The value is read as an integer, and JSON true is not one, so it counts as 0 and switches
    // the zoom off. It is still stored and signalled.
    QTest::newRow("zoom true is not a number")
        << R"({"type":"zoom_enabled","data":true})" << QStringList{"Zoom(0)"}
        << QStringList{"zoom_enabled=0"};
    QTest::newRow("zoom 1") << R"({"type":"zoom_enabled","data":1})" << QStringList{"Zoom(1)"}
                            << QStringList{"zoom_enabled=1"};
    // A fraction is not rounded: 2.5 is not a whole number, so it becomes 0, replacing the 5 set
    // beforehand.
    QTest::newRow("swipe fraction") << R"({"type":"left_swipe","data":2.5})"
                                    << QStringList{"LeftSwipe(0)"} << QStringList{"left_swipe=0"};
    QTest::newRow("right swipe") << R"({"type":"right_swipe","data":3})"
                                 << QStringList{"RightSwipe(3)"} << QStringList{"right_swipe=3"};
    QTest::newRow("inertia") << R"({"type":"inertia_scroll","data":1})" << QStringList{"Inertia(1)"}
                             << QStringList{"inertia_scroll=1"};
    QTest::newRow("edge touch") << R"({"type":"edge_touch","data":0})"
                                << QStringList{"EdgeTouch(0)"} << QStringList{"edge_touch=0"};
    QTest::newRow("spotlight") << R"({"type":"sky_spotlight","data":60})"
                               << QStringList{"Spotlight(60)"} << QStringList{"sky_spotlight=60"};
    // A missing "data" differs from an unusable one: nothing is stored or signalled, and the 5
    // stays.
    QTest::newRow("no data") << R"({"type":"left_swipe"})" << QStringList{}
                             << QStringList{"left_swipe=5"};
    QTest::newRow("digit size large")
        << R"({"type":"sky_digit_size","data":"large"})" << QStringList{"DigitSize(50)"}
        << QStringList{"sky_digit_size=50"};
    // An unknown word ends up as 0, the size that is pushed to the pages as "small". Null, in the
    // next row, is skipped instead and leaves 25 in place.
    QTest::newRow("digit size unknown")
        << R"({"type":"sky_digit_size","data":"huge"})" << QStringList{"DigitSize(0)"}
        << QStringList{"sky_digit_size=0"};
    QTest::newRow("digit size null") << R"({"type":"sky_digit_size","data":null})" << QStringList{}
                                     << QStringList{"sky_digit_size=25"};
    QTest::newRow("digit colour") << R"({"type":"sky_digit_color","data":"blue"})"
                                  << QStringList{"DigitColor(#0000ff)"}
                                  << QStringList{"sky_digit_color=blue"};
    // An unknown name is stored as the page sent it, although the signal can only carry an invalid
    // colour. An empty name, in the next row, is ignored altogether.
    QTest::newRow("digit colour unknown")
        << R"({"type":"sky_digit_color","data":"pink"})" << QStringList{"DigitColor(invalid)"}
        << QStringList{"sky_digit_color=pink"};
    QTest::newRow("digit colour empty") << R"({"type":"sky_digit_color","data":""})"
                                        << QStringList{} << QStringList{"sky_digit_color=red"};
    // A switch missing from the object counts as off: "digit" was true beforehand and becomes
    // false because only "spot" is given.
    QTest::newRow("overlay switches")
        << R"({"type":"sky_checked","data":{"spot":true}})" << QStringList{"SkyChecked(0,1)"}
        << QStringList{"checked_digit=false", "checked_spot=true"};
    QTest::newRow("overlay switches not an object")
        << R"({"type":"sky_checked","data":"x"})" << QStringList{}
        << QStringList{"checked_digit=true", "checked_spot=false"};
    // Besides storing the language, this call sets the work mode tag from 2 to 1. A missing
    // "rlang" clears the old "de", whereas a missing "accent" leaves "cantonese" in place.
    QTest::newRow("input language")
        << R"({"type":"inputValue","data":"en_us"})" << QStringList{"VoiceMode(1)"}
        << QStringList{"language/input=en_us", "language/rlang=", "language/inputacent=cantonese",
                       "mouse_work_mode_tag=1"};
    QTest::newRow("input language with accent and rlang")
        << R"({"type":"inputValue","data":"zh_cn","accent":"mandarin","rlang":"en"})"
        << QStringList{"VoiceMode(1)"}
        << QStringList{"language/input=zh_cn", "language/rlang=en", "language/inputacent=mandarin"};
    // Even without a language the mode still switches and "rlang" is cleared; only the language
    // itself keeps its old value.
    QTest::newRow("input language without data")
        << R"({"type":"inputValue"})" << QStringList{"VoiceMode(1)"}
        << QStringList{"language/input=fr_fr", "mouse_work_mode_tag=1", "language/rlang="};
    // The number is stored as it is, but only 1 switches the tip on. With 2 the settings hold 2
    // while the signal says off.
    QTest::newRow("record tip 2") << R"({"type":"record_tip","data":2})"
                                  << QStringList{"RecordTip(0)"} << QStringList{"record_tip=2"};
    QTest::newRow("record tip 1") << R"({"type":"record_tip","data":1})"
                                  << QStringList{"RecordTip(1)"} << QStringList{"record_tip=1"};
    // This setting is stored without any signal, so the empty list is what the row is about.
    QTest::newRow("voice scene") << R"({"type":"voiceScene","data":1})" << QStringList{}
                                 << QStringList{"voice_mode=1"};
    // Type names are compared with case, so this one matches nothing and the switch keeps its
    // value.
    QTest::newRow("type in other case") << R"({"type":"SKY_CHECKED","data":{"spot":true}})"
                                        << QStringList{} << QStringList{"checked_spot=false"};
    QTest::newRow("no type") << R"({"data":1})" << QStringList{} << QStringList{"left_swipe=5"};
    // The page has to pass an object. The same JSON handed over as a plain text is ignored.
    QTest::newRow("JSON passed as a text")
        << R"(text:{"type":"left_swipe","data":1})" << QStringList{} << QStringList{"left_swipe=5"};
}

void TestAIMainExchanges::settingsDispatch() {
    QFETCH(QString, request);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, stored);
    // Known values before each call, so "unchanged" can be checked.
    AppSettings& s = AppSettings::instance();
    s.setString(s.mouse_dpi, "800");
    s.setInt(s.left_swipe, 5);
    s.setInt(s.sky_digit_size, 25);
    s.setString(s.sky_digit_color, "red");
    s.setBool(s.checked_digit, true);
    s.setBool(s.checked_spot, false);
    s.setLanguageString(s.input, "fr_fr");
    s.setLanguageString(s.inputacent, "cantonese");
    s.setLanguageString(s.rlang, "de");
    s.setString(s.mouse_work_mode_tag, "2");
    s.setInt(s.record_tip, 0);
    s.setInt(s.voice_mode, 2);
    auto w = makeWindow();
    // The record-tip member starts opposite to what the row leads to, so the change shows.
    const bool tipOn = request.contains("record_tip") && request.contains(":1}");
    w->setRecordTip(!tipOn);
    QStringList got;
    // Connected only after setRecordTip(), so that a signal from this preparation cannot end up
    // among those caused by the page.
    watchSettingSignals(w.get(), &got);

    // The prefix "text:" has five characters, which mid(5) cuts off, leaving a plain string
    // argument. Any other row is parsed and passed as the object a page would send.
    const QVariant argument = request.startsWith("text:")
                                  ? QVariant(request.mid(5))
                                  : QJsonDocument::fromJson(request.toUtf8()).toVariant();
    invoke("sendsettings", {argument});
    QCOMPARE(got, emitted);
    for (const QString& entry : stored) {
        // Takes the part before the first "=" as the key. For "language/rlang=" the value is
        // empty, and the rebuilt text still equals the entry.
        const QString key = entry.section('=', 0, 0);
        QCOMPARE(key + "=" + iniValue(key), entry);
    }
    if (request.contains("record_tip")) {
        QCOMPARE(w->recordTip(), tipOn);
    }
    // Changes the page sends are not echoed back.
    QVERIFY(pushes("PushDeviceSetting").isEmpty());
}

void TestAIMainExchanges::settingsPushTypes() {
    AppSettings& s = AppSettings::instance();
    // The values are spread over 0, 1 and larger numbers and texts, so that a setting pushed under
    // the wrong key or with the wrong type shows up below.
    s.setInt(s.left_swipe, 1);
    s.setInt(s.right_swipe, 2);
    s.setInt(s.inertia_scroll, 1);
    s.setInt(s.zoom_enabled, 0);
    s.setString(s.mouse_dpi, "2000");
    s.setInt(s.edge_touch, 1);
    s.setBool(s.checked_spot, true);
    s.setBool(s.checked_digit, false);
    s.setInt(s.sky_spotlight, 70);
    s.setInt(s.sky_digit_size, 0);
    s.setString(s.sky_digit_color, "green");
    s.setInt(s.record_tip, 1);
    s.setInt(s.voice_mode, 1);
    s.setLanguageString(s.input, "en_us");
    s.setGroupString("local", s.ui_language, "en");
    auto w = makeWindow();
    mousecef("RequestUserSetting", {});

    const QList<QJsonObject> sent = pushes("PushDeviceSetting");
    // One request leads to exactly one push to each of the two main pages, although it came from
    // the local one alone.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(pushes("PushDeviceSetting", localMain()).size(), 1);
    QVERIFY(sent.first().value("payload").isString());
    const QJsonObject payload = parseObject(sent.first().value("payload").toString());
    // The forms are mixed: the swipes are numbers, "dpi" is a text, the stored digit size 0 goes
    // out as the word "small", and the overlay switches are a JSON text inside the payload. "fly"
    // is pushed as true although this test sets no value for it.
    const QJsonObject expected{
        {"left_swipe", 1},
        {"right_swipe", 2},
        {"inertia_scroll", 1},
        {"zoom_enabled", 0},
        {"dpi", "2000"},
        {"edge_touch", 1},
        {"ske_checked", R"({"digit":false,"fly":true,"spot":true})"},
        {"sky_spotlight", 70},
        {"sky_digit_size", "small"},
        {"sky_digit_color", "green"},
        {"record_tip", 1},
        {"record_save_path", records_},
        {"voice_mode", 1},
        {"lan_recognize", "en_us"},
        {"local_ui_lang", "en"},
    };
    QCOMPARE(payload, expected);  // types included: 1 and "1" differ
}

void TestAIMainExchanges::defaultRecordFolderIsCreatedWithItsParents() {
    const QString dataHome = home_.filePath(".local/share");
    QDir(dataHome).removeRecursively();  // a fresh account: no application-data folder yet
    AppSettings& s = AppSettings::instance();
    // An empty path stands for a folder that was never chosen. The request below makes the window
    // pick, create and store the default.
    s.setString(s.record_save_path, "");
    auto w = makeWindow();
    QStringList got;
    watchSettingSignals(w.get(), &got);

    mousecef("RequestUserSetting", {});
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "_record";
    // Ends the test if the path lies outside the temporary home, before anything is written to it
    // or removed from it further down.
    QVERIFY(expected.startsWith(dataHome));
    QVERIFY2(QFileInfo(expected).isDir(), qPrintable(expected));
    // It will hold the user's voice and words: every level made for it is this user's alone.
    for (QString level = expected; level.size() >= dataHome.size();
         level = QFileInfo(level).path()) {
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(level).constData(), &info) == 0);
        // The mask drops the file type and keeps the permission bits with the setuid, setgid and
        // sticky bits. The loop climbs from the record folder up to and including .local/share,
        // which was removed above and so had to be created anew.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }
    // The chosen default is written to the settings as well, which is what lets the later request
    // find a folder already set.
    QCOMPARE(iniValue("record_save_path"), expected);
    QCOMPARE(w->recordListManager()->recordDir(), expected);
    QCOMPARE(parseObject(pushes("PushDeviceSetting").value(0).value("payload").toString())
                 .value("record_save_path")
                 .toString(),
             expected);
    QVERIFY(got.isEmpty());  // the hub is not told of the default folder

    // The folder is mounted: a record in it is served under /records.
    QVERIFY(writeFile(expected + "/r1/r1.mp3", "abc"));
    // The recording was put into the folder after the index was built, so the index has to read
    // the folder again to see it.
    w->recordListManager()->refreshAll();
    QCOMPARE(w->recordListManager()->size(), 1);
    QVERIFY(w->recordListManager()->allItems().first().url.contains("/records/r1/r1.mp3"));

    // The next push finds the folder set and creates nothing.
    QVERIFY(QDir(expected).removeRecursively());
    mousecef("RequestUserSetting", {});
    // The folder stays gone: creation depends on the setting being empty, not on the folder being
    // absent.
    QVERIFY(!QFileInfo::exists(expected));
    QCOMPARE(iniValue("record_save_path"), expected);
}

void TestAIMainExchanges::recordFolderDialog() {
    addRecord("old", {{"id", "1"}});
    const QString chosen = home_.filePath("chosen-records");
    QDir(chosen).removeRecursively();
    QVERIFY(writeFile(chosen + "/new/new.mp3", "x"));
    // This is mode 0750. It differs from the 0700 of the default folder, so tightening a chosen
    // folder by mistake would be noticed below.
    const QFile::Permissions chosenMode =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
    QVERIFY(QFile::setPermissions(chosen, chosenMode));
    auto w = makeWindow();
    QStringList got;
    watchSettingSignals(w.get(), &got);

    // Queues one answer only. The first dialog uses it up, so the second request further down
    // finds none and counts as cancelled.
    desk_->answers = QStringList{chosen};
    mousecef("RequestChangeRecordSavePath", {});
    QCOMPARE(desk_->dialogs.size(), 1);
    QCOMPARE(desk_->dialogs.first().proposed, records_);  // starts at the current folder
    QCOMPARE(iniValue("record_save_path"), chosen);
    // A folder picked by the user is announced by a signal, unlike the default folder.
    QCOMPARE(got, QStringList{"RecordPath(" + chosen + ")"});
    QCOMPARE(w->recordListManager()->recordDir(), chosen);
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(chosen).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0750));  // the user's choice keeps its mode
    QCOMPARE(pushes("PushDeviceSetting").size(), 1);
    QList<QJsonObject> lists = pushes("pushRecordList");
    QCOMPARE(lists.size(), 1);
    // The message holds its "data" as a JSON text, and inside that the record array is a text
    // again. The count of 1 and the name "new" show that the index now covers the chosen folder
    // and no longer the record "old".
    const QJsonObject inner = parseObject(lists.first().value("data").toString());
    QCOMPARE(inner.value("count").toInt(), 1);
    QVERIFY(inner.value("data").toString().contains("\"name\":\"new\""));

    // Cancelled: nothing changes, and the pages still get the settings and the first page.
    clearViews();
    got.clear();
    mousecef("RequestChangeRecordSavePath", {});
    QCOMPARE(iniValue("record_save_path"), chosen);
    QVERIFY(got.isEmpty());
    QCOMPARE(pushes("PushDeviceSetting").size(), 1);
    QCOMPARE(pushes("pushRecordList").size(), 1);
}

void TestAIMainExchanges::interfaceLanguage() {
    AppSettings& s = AppSettings::instance();
    s.setGroupString("local", s.ui_language, "zh");
    auto w = makeWindow();
    QStringList got;
    watchSettingSignals(w.get(), &got);
    // An empty language is refused before anything happens: no signal, no push, and "zh" stays
    // stored.
    w->setLocalLanguage("");
    QVERIFY(got.isEmpty());
    QVERIFY(pushes("PushDeviceSetting").isEmpty());
    QCOMPARE(iniValue("local/ui_language"), QString("zh"));

    w->setLocalLanguage("en");
    // A real change does three things: it emits the signal, stores the value in the "local" group
    // and pushes the settings to the pages.
    QCOMPARE(got, QStringList{"UiLanguage(en)"});
    QCOMPARE(iniValue("local/ui_language"), QString("en"));
    QCOMPARE(parseObject(pushes("PushDeviceSetting").value(0).value("payload").toString())
                 .value("local_ui_lang")
                 .toString(),
             QString("en"));
}

void TestAIMainExchanges::autostartEntryRoundTrip() {
    // The space and the quotes in the path are the hard part, since both have a meaning in the
    // Exec line of a desktop entry.
    const QString program = home_.filePath("My Programs/Zephrin \"beta\"/Zephrin");
    const QString entry = AutostartEntry::filePath();
    QVERIFY(entry.startsWith(home_.path()));  // never the real home
    QFile::remove(entry);
    QVERIFY(!isAutoStartEnabled(program));

    setAutoStartEnabled(program, true);
    QVERIFY(isAutoStartEnabled(program));
    // This path is only the beginning of the registered one, so a match by prefix or by the part
    // before a space would wrongly accept it.
    QVERIFY(!isAutoStartEnabled(home_.filePath("My Programs/Zephrin")));
    const QByteArray written = readFile(entry);
    // Two levels of escaping meet here. Exec quoting turns a quote into \", and the rules for
    // string values in a desktop entry double the backslash, so the file holds \\" for each quote
    // in the path.
    QVERIFY2(written.contains(
                 "Exec=\"" +
                 home_.filePath("My Programs/Zephrin \\\\\"beta\\\\\"/Zephrin").toUtf8() + "\""),
             written.constData());

    // An entry written by hand without quotes starts something else ("/.../My" with arguments).
    QVERIFY(writeFile(
        entry, "[Desktop Entry]\nType=Application\nName=Zephrin\nExec=" + program.toUtf8() + "\n"));
    QVERIFY(!isAutoStartEnabled(program));
    // Switching on replaces an entry that does not start this program, and does not settle for a
    // file already being there.
    setAutoStartEnabled(program, true);
    QVERIFY(isAutoStartEnabled(program));

    setAutoStartEnabled(program, false);
    QVERIFY(!isAutoStartEnabled(program));
    QVERIFY(!QFileInfo::exists(entry));
    setAutoStartEnabled(program, false);  // nothing to remove
    QVERIFY(!QFileInfo::exists(entry));
}

// --- records ---

void TestAIMainExchanges::recordListPaging_data() {
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QStringList>("names");
    // Records come newest first. They are added in the order a, b, c, so the first page starts
    // with c.
    QTest::newRow("first page") << QJsonObject{{"offset", 0}, {"limit", 10}}
                                << QStringList{"c", "b", "a"};
    QTest::newRow("past the end") << QJsonObject{{"offset", 10}, {"limit", 10}} << QStringList{};
    // A missing limit counts as 0, which gives an empty page and not the whole list. The text "10"
    // two rows below is no number and has the same effect.
    QTest::newRow("no limit") << QJsonObject{{"offset", 0}} << QStringList{};
    QTest::newRow("middle") << QJsonObject{{"offset", 1}, {"limit", 1}} << QStringList{"b"};
    QTest::newRow("limit as text") << QJsonObject{{"offset", 0}, {"limit", "10"}} << QStringList{};
    // 1.5 is no whole number, so the offset becomes 0, and a limit of 2 gives c and b. Rounding
    // either way would have started at b or a.
    QTest::newRow("fractional offset counts as 0")
        << QJsonObject{{"offset", 1.5}, {"limit", 2}} << QStringList{"c", "b"};
}

void TestAIMainExchanges::recordListPaging() {
    QFETCH(QJsonObject, payload);
    QFETCH(QStringList, names);
    addRecord("a", {{"id", "1"}, {"duration", "61"}});
    addRecord("b", {{"id", "2"}});
    // This record has no reply.json. It is still listed, with an empty id.
    addRecord("c", {}, false);
    auto w = makeWindow();
    mousecef("RequestRecordList", payload);

    const QList<QJsonObject> sent = pushes("pushRecordList");
    QCOMPARE(sent.size(), 1);
    QVERIFY(sent.first().value("data").isString());
    const QJsonObject inner = parseObject(sent.first().value("data").toString());
    // The count is the number of all records, not of those on the page, so it is 3 even for an
    // empty page.
    QCOMPARE(inner.value("count"), QJsonValue(3));
    QVERIFY(inner.value("data").isString());
    const QString compactArray = inner.value("data").toString();
    QVERIFY(!compactArray.contains('\n'));
    const QJsonArray items = QJsonDocument::fromJson(compactArray.toUtf8()).array();
    QStringList got;
    for (const QJsonValue& item : items) {
        got << item.toObject().value("name").toString();
    }
    QCOMPARE(got, names);
    for (const QJsonValue& item : items) {
        const QJsonObject o = item.toObject();
        // QJsonObject returns its keys sorted, so the list is in alphabetical order and proves
        // that an item has these four keys and no others.
        QCOMPARE(o.keys(), (QStringList{"duration", "id", "name", "url"}));
        for (const QString& key : o.keys()) {
            QVERIFY(o.value(key).isString());
        }
        const RecordListManager::Item* indexed = nullptr;
        // The list is kept in a variable because "indexed" points into it. A pointer into a
        // temporary list would dangle as soon as the loop ended.
        const QList<RecordListManager::Item> all = w->recordListManager()->allItems();
        for (const auto& i : all) {
            if (i.url == o.value("url").toString()) {
                indexed = &i;
            }
        }
        QVERIFY(indexed);
        QCOMPARE(o.value("id").toString(), indexed->id);
        QCOMPARE(o.value("duration").toString(), indexed->duration);
    }
    // Fixed positions can be checked only when the page holds all three records. Then a, with
    // duration 61, is last, and c, without an id, is first.
    if (names == QStringList{"c", "b", "a"}) {
        QCOMPARE(items.at(2).toObject().value("duration").toString(), QString("61"));
        QCOMPARE(items.at(0).toObject().value("id").toString(), QString());
    }
}

void TestAIMainExchanges::deleteRecord_data() {
    QTest::addColumn<QString>("which");  // record to delete: a, b, c, unknown, none
    QTest::addColumn<QJsonObject>("page");
    QTest::addColumn<int>("count");  // -1: nothing pushed
    QTest::addColumn<QStringList>("names");
    // The record is deleted, but without a limit the answer holds an empty page. Only the count of
    // 2 tells that one is gone.
    QTest::newRow("without a page") << "b" << QJsonObject{} << 2 << QStringList{};
    QTest::newRow("with the first page")
        << "b" << QJsonObject{{"offset", 0}, {"limit", 10}} << 2 << QStringList{"c", "a"};
    // An address that belongs to no record deletes nothing, yet the page still gets its list:
    // count 3 and, with limit 1, only c.
    QTest::newRow("unknown url still answers")
        << "unknown" << QJsonObject{{"offset", 0}, {"limit", 1}} << 3 << QStringList{"c"};
    QTest::newRow("no record") << "none" << QJsonObject{{"offset", 0}, {"limit", 10}} << -1
                               << QStringList{};
    // No folder has an empty name, so the address stays empty but is still sent. This differs from
    // "none", where the whole "record" member is left out. Neither request gets an answer.
    QTest::newRow("empty url") << "" << QJsonObject{{"offset", 0}, {"limit", 10}} << -1
                               << QStringList{};
}

void TestAIMainExchanges::deleteRecord() {
    QFETCH(QString, which);
    QFETCH(QJsonObject, page);
    QFETCH(int, count);
    QFETCH(QStringList, names);
    QMap<QString, QString> folders;
    for (const QString name : {"a", "b", "c"}) {
        folders[name] = addRecord(name, {{"id", name}});
    }
    auto w = makeWindow();
    QString url;
    for (const auto& item : w->recordListManager()->allItems()) {
        if (item.dirName == which) {
            url = item.url;
        }
    }
    if (which == "unknown") {
        // Built on the window's own base address, so only the record part is unknown and the rest
        // looks like a real record's address.
        url = w->localBaseUrl() + "/records/zz/zz.mp3";
    }
    QJsonObject payload = page;
    if (which != "none") {
        payload.insert("record", QJsonObject{{"url", url}});
    }
    mousecef("RequestDeleteRecord", payload);

    const QList<QJsonObject> sent = pushes("pushRecordList");
    if (count < 0) {
        QVERIFY(sent.isEmpty());
        QCOMPARE(w->recordListManager()->size(), 3);
        return;
    }
    QCOMPARE(sent.size(), 1);
    const QJsonObject inner = parseObject(sent.first().value("data").toString());
    QCOMPARE(inner.value("count").toInt(), count);
    QStringList got;
    for (const QJsonValue& item :
         QJsonDocument::fromJson(inner.value("data").toString().toUtf8()).array()) {
        got << item.toObject().value("name").toString();
    }
    QCOMPARE(got, names);
    // The map holds just a, b and c, so this is skipped for "unknown". The whole folder must be
    // gone, not only the MP3.
    if (folders.contains(which)) {
        QVERIFY(!QFileInfo::exists(folders[which]));
    }
}

void TestAIMainExchanges::recordDetail_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("withVoiceUrl");
    QTest::addColumn<bool>("withReply");
    QTest::addColumn<bool>("withPcm");
    QTest::addColumn<QString>("expected");  // "file", "empty" or "transcribe"
    // The rows pin one rule: a recording is sent for transcription only if the network is up,
    // there is no cloud audio address and the PCM exists. Otherwise the page gets reply.json, or
    // an empty text if there is none.
    QTest::newRow("cloud audio, online") << true << true << true << true << "file";
    QTest::newRow("cloud audio, offline") << false << true << true << true << "file";
    QTest::newRow("no cloud audio, offline") << false << false << true << true << "file";
    QTest::newRow("no reply.json, offline") << false << false << false << true << "empty";
    QTest::newRow("no cloud audio, online") << true << false << true << true << "transcribe";
    QTest::newRow("no reply.json, online") << true << false << false << true << "transcribe";
    // With the PCM gone there is nothing to transcribe, so the page gets the stored reply.json
    // although the audio was never in the cloud.
    QTest::newRow("no cloud audio, online, PCM gone") << true << false << true << false << "file";
}

void TestAIMainExchanges::recordDetail() {
    QFETCH(bool, online);
    QFETCH(bool, withVoiceUrl);
    QFETCH(bool, withReply);
    QFETCH(bool, withPcm);
    QFETCH(QString, expected);
    // "page_note" stands for a key that other parts of the test do not use. It has to reach the
    // page all the same, since the file is passed on whole.
    QJsonObject reply{{"id", "9"}, {"title", QString::fromUtf8("会议")}, {"page_note", "kept"}};
    if (withVoiceUrl) {
        reply.insert("voice_url", "https://cloud.test/a.mp3");
    }
    const QString folder = addRecord("r", reply, withReply);
    if (!withPcm) {
        QVERIFY(QFile::remove(folder + "/r.pcm"));
    }
    auto w = makeWindow();
    w->slot_networkstate(online);
    // Removes whatever building the window or changing the network state sent to the pages, so
    // only the answer to the request is counted.
    clearViews();
    QSignalSpy transcribe(w.get(), &AIMain::signalSendAudioToText);
    const QString url = w->recordListManager()->allItems().value(0).url;
    // value(0) gives an empty address if the index found nothing. This check reports that
    // directly, before a misleading result further down.
    QVERIFY(!url.isEmpty());
    mousecef("RequestRecordDetail", {{"record", QJsonObject{{"url", url}}}});

    const QList<QJsonObject> sent = pushes("PushRecordDetail");
    // While a transcription is pending the page gets no detail at all, not even an empty one.
    if (expected == "transcribe") {
        QVERIFY(sent.isEmpty());
        QCOMPARE(transcribe.size(), 1);
        // The hub transcribes the recording's PCM, which lies beside the MP3.
        QCOMPARE(transcribe.first().first().toString(), folder + "/r.pcm");
        return;
    }
    QCOMPARE(transcribe.size(), 0);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(pushes("PushRecordDetail", localMain()).size(), 1);
    // The text is compared with the raw content of the file, so parsing and writing it again with
    // other spacing would fail.
    QCOMPARE(sent.first().value("record").toString(),
             expected == "file" ? QString::fromUtf8(readFile(folder + "/reply.json")) : QString());
}

void TestAIMainExchanges::unknownRecordHasAnEmptyDetail() {
    addRecord("r", {{"id", "1"}});
    auto w = makeWindow();
    QSignalSpy transcribe(w.get(), &AIMain::signalSendAudioToText);
    // Three ways of naming no record: an address that is not indexed, an empty one, and no
    // "record" member. Each must still be answered, so that the page is not left waiting.
    for (const QJsonObject& payload :
         {QJsonObject{{"record", QJsonObject{{"url", w->localBaseUrl() + "/records/no/no.mp3"}}}},
          QJsonObject{{"record", QJsonObject{{"url", ""}}}}, QJsonObject{}}) {
        clearViews();
        mousecef("RequestRecordDetail", payload);
        const QList<QJsonObject> sent = pushes("PushRecordDetail");
        QCOMPARE(sent.size(), 1);
        // The member must be present as an empty text. A missing member would be undefined, which
        // is not equal to it.
        QCOMPARE(sent.first().value("record"), QJsonValue(QString()));
    }
    QCOMPARE(transcribe.size(), 0);  // nothing for the hub to transcribe
}

void TestAIMainExchanges::updateRecordDetail_data() {
    QTest::addColumn<QString>("url");  // "record", "unknown" or ""
    QTest::addColumn<bool>("withReply");
    QTest::addColumn<bool>("written");
    QTest::newRow("indexed record") << "record" << true << true;
    QTest::newRow("record without reply.json") << "record" << false << false;
    QTest::newRow("unknown url") << "unknown" << true << false;
    QTest::newRow("no local_url") << "" << true << false;
}

void TestAIMainExchanges::updateRecordDetail() {
    QFETCH(QString, url);
    QFETCH(bool, withReply);
    QFETCH(bool, written);
    const QJsonObject before{{"id", "1"}, {"title", "old"}, {"summary", "old summary"}};
    const QString folder = addRecord("r", before, withReply);
    auto w = makeWindow();
    // "summary" is left out on purpose, to show that saving replaces the object and does not merge
    // it with the old one.
    QJsonObject payload{{"id", "1"}, {"title", QString::fromUtf8("新的")}};
    if (url == "record") {
        payload.insert("local_url", w->recordListManager()->allItems().value(0).url);
    } else if (url == "unknown") {
        payload.insert("local_url", w->localBaseUrl() + "/records/x/x.mp3");
    }
    clearViews();
    mousecef("UpdateRecordDetail", payload);
    // A missing file becomes an empty object here, so the "<missing>" text of readFile() never
    // reaches the parser.
    const QJsonObject after = QJsonDocument::fromJson(QFile::exists(folder + "/reply.json")
                                                          ? readFile(folder + "/reply.json")
                                                          : QByteArray())
                                  .object();
    // Saving changes an existing reply.json but does not create one for a record that has none.
    if (!withReply) {
        QVERIFY(!QFileInfo::exists(folder + "/reply.json"));
    } else {
        // The page's object replaces the file: keys it lacks are gone.
        QCOMPARE(after, written ? payload : before);
    }
    QVERIFY(onlineMain()->events().isEmpty());  // nothing is pushed back
}

void TestAIMainExchanges::savedRecordIsAnnounced() {
    auto w = makeWindow();
    QCOMPARE(w->recordListManager()->size(), 0);
    // Added after the window was built, so the index does not know it until the window is told of
    // the saved file.
    const QString folder = addRecord("new", {{"id", "5"}});
    clearViews();
    // The path names the PCM file inside the record's folder, and the index must pick up the
    // record from it, including the id from reply.json.
    w->onRecordSaved(folder + "/new.pcm");
    QCOMPARE(w->recordListManager()->size(), 1);
    QCOMPARE(w->recordListManager()->allItems().first().id, QString("5"));
    QCOMPARE(pushes("updateRecord").size(), 1);
    // The notice is bare: it carries no payload and does not say which record is new.
    QCOMPARE(pushes("updateRecord").first(),
             (QJsonObject{{"type", "push"}, {"action", "updateRecord"}}));
    QCOMPARE(onlineMain()->events().size(), 1);
}

// --- meetings and navigation ---

void TestAIMainExchanges::meetingOperationsToCommands_data() {
    QTest::addColumn<QVariant>("request");
    QTest::addColumn<QStringList>("frames");
    auto text = [](const char* json) { return QVariant(QString::fromUtf8(json)); };
    // The meeting id has no influence on the command: 1024, 0 and no id at all give the same three
    // numbers.
    QTest::newRow("start with a numeric id")
        << text(R"({"op_id":1,"meeting_id":1024})") << QStringList{"3,42,0"};
    QTest::newRow("start without an id") << text(R"({"op_id":1})") << QStringList{"3,42,0"};
    QTest::newRow("start with id 0")
        << text(R"({"op_id":1,"meeting_id":0})") << QStringList{"3,42,0"};
    QTest::newRow("stop") << text(R"({"op_id":2,"meeting_id":"m7"})") << QStringList{"3,43,0"};
    // Operations 4 and 5 lead to 82 and 81, so the command numbers do not rise with the operation
    // numbers.
    QTest::newRow("op 4") << text(R"({"op_id":4})") << QStringList{"3,82,0"};
    QTest::newRow("op 5") << text(R"({"op_id":5})") << QStringList{"3,81,0"};
    QTest::newRow("unknown op") << text(R"({"op_id":6})") << QStringList{};
    // The operation must be a JSON number. The text "2" is not converted and sends nothing.
    QTest::newRow("op as a text") << text(R"({"op_id":"2"})") << QStringList{};
    QTest::newRow("no op") << text(R"({"meeting_id":1})") << QStringList{};
    QTest::newRow("not JSON") << text("op_id=1") << QStringList{};
    // This call is the reverse of "sendsettings": it takes a JSON text, and an object passed
    // directly is ignored.
    QTest::newRow("an object instead of a text")
        << QVariant(QVariantMap{{"op_id", 1}}) << QStringList{};
}

void TestAIMainExchanges::meetingOperationsToCommands() {
    QFETCH(QVariant, request);
    QFETCH(QStringList, frames);
    auto w = makeWindow();
    QStringList got;
    connect(w.get(), &AIMain::SendWriteData2MouseSignal, this,
            [&got](int a, int b, int c) { got << QString("%1,%2,%3").arg(a).arg(b).arg(c); });
    invoke("SendMeetingOperateRequest", {request});
    QCOMPARE(got, frames);
    QVERIFY(desk_->dialogs.isEmpty());
}

void TestAIMainExchanges::meetingTranscript() {
    auto w = makeWindow();
    QSignalSpy frames(w.get(), &AIMain::SendWriteData2MouseSignal);
    // The utterances travel as a JSON text inside the request, which is itself sent as a JSON
    // text, so both levels need their own conversion.
    auto save = [&](const QJsonArray& content) {
        const QJsonObject request{
            {"op_id", 3},
            {"content", QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact))}};
        invoke("SendMeetingOperateRequest",
               {QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact))});
    };

    save(QJsonArray{});
    // An empty meeting brings up a message and no file dialog, since there is nothing to save.
    QCOMPARE(desk_->messages, QStringList{"Information|The content of the meeting is empty."});
    QVERIFY(desk_->dialogs.isEmpty());

    const QString target = home_.filePath("meeting.txt");
    // The old content shows that the file is replaced: leftovers of it after the new text would
    // fail the comparison below.
    QVERIFY(writeFile(target, "an older, longer transcript that must not survive"));
    desk_->answers = QStringList{target};
    // Covers the odd cases: a speaker id that is a number, an entry that is no object, and a
    // "trans" object without a result.
    const QJsonArray utterances{
        QJsonObject{{"spkid", "A"},
                    {"result", "hello"},
                    {"trans", QJsonObject{{"transResult", QString::fromUtf8("你好")}}}},
        QJsonObject{{"spkid", 7}, {"result", "numbers have no label"}},
        QString("not an utterance"),
        QJsonObject{{"spkid", "B"}, {"result", "bye"}, {"trans", QJsonObject{}}},
    };
    save(utterances);
    QCOMPARE(desk_->dialogs.size(), 1);
    const ExchangeTestFactory::Dialog dialog = desk_->dialogs.first();
    QCOMPARE(dialog.title, QString("Save the meeting"));
    QCOMPARE(dialog.filter, QString("text(*.txt)"));
    QVERIFY(dialog.proposed.startsWith(
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/"));
    // Only the shape of the proposed name is checked, 17 digits and ".txt".
    QVERIFY(QRegularExpression(R"(/\d{17}\.txt$)").match(dialog.proposed).hasMatch());
    // Each block is the speaker line, the result, a line for the translation if "trans" is
    // present, and a blank line. The number 7 gives no label, so that line is just "Speaker:". The
    // text entry is skipped. The empty "trans" of speaker B still adds its line, hence the three
    // line breaks after "bye".
    QCOMPARE(QString::fromUtf8(readFile(target)),
             QString::fromUtf8("SpeakerA:\nhello\n你好\n\n"
                               "Speaker:\nnumbers have no label\n\n"
                               "SpeakerB:\nbye\n\n\n"));

    // Cancelled: nothing is written.
    const QString untouched = home_.filePath("meeting2.txt");
    save(utterances);
    QVERIFY(!QFileInfo::exists(untouched));
    QCOMPARE(desk_->dialogs.size(), 2);
    // Saving a transcript is purely local: in contrast to the other operations it sends no
    // command.
    QCOMPARE(frames.size(), 0);
}

void TestAIMainExchanges::navigation_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("opened");  // empty: nothing opened
    QTest::addColumn<bool>("error");
    // Type 1 opens the address itself. Types 0 and 2, further down, treat the text as words to
    // search for.
    QTest::newRow("link") << 1 << "https://example.org/path?x=1#top"
                          << "https://example.org/path?x=1#top" << false;
    QTest::newRow("plain http link") << 1 << "http://example.org/"
                                     << "http://example.org/" << false;
    // The scheme is matched in lower case only, so this address is refused with an error, like any
    // scheme other than http and https.
    QTest::newRow("scheme in capitals") << 1 << "HTTP://example.org/"
                                        << "" << true;
    QTest::newRow("not a web link") << 1 << "file:///etc/passwd"
                                    << "" << true;
    // An empty address is ignored silently: nothing opens and no error is shown.
    QTest::newRow("empty") << 1 << ""
                           << "" << false;
    QTest::newRow("search with spaces") << 2 << "two words"
                                        << "two words" << false;
    // Each of these characters has a meaning in a query, so all must be encoded. Even "%41" has to
    // arrive as typed and not as "A".
    QTest::newRow("search with query characters") << 0 << "a&b=c #d +e %41"
                                                  << "a&b=c #d +e %41" << false;
    // With a search type the text stays a search, even if it looks like a link with a query of its
    // own.
    QTest::newRow("search for a link text") << 2 << "https://x.test/?q=1"
                                            << "https://x.test/?q=1" << false;
}

void TestAIMainExchanges::navigation() {
    QFETCH(int, type);
    QFETCH(QString, url);
    QFETCH(QString, opened);
    QFETCH(bool, error);
    Endpoints::instance().set(Endpoints::kWebSearchPrefix, "https://search.test/s?wd=");
    UrlCatcher catcher;
    // Handlers are registered per scheme, so both are needed to keep a real browser from being
    // opened by the test.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    auto w = makeWindow();
    invoke("SendNavWebUrl", {type, url});
    // Removed before the first check, because a failing QCOMPARE leaves the function at once. The
    // handlers would then still refer to the catcher, which is destroyed on return.
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");

    QCOMPARE(onlineMain()->eventTexts("ErrorMsg2Web"),
             error ? QStringList{"The link failed to open. Please try again."} : QStringList{});
    if (opened.isEmpty()) {
        QVERIFY(catcher.opened.isEmpty());
        return;
    }
    QCOMPARE(catcher.opened.size(), 1);
    const QUrl got = catcher.opened.first();
    if (type == 1) {
        // A link must reach the browser unchanged, with its query and its fragment.
        QCOMPARE(got.toString(), opened);
        return;
    }
    // The whole search text is the one value of the search key.
    QCOMPARE(got.host(), QString("search.test"));
    QCOMPARE(got.path(), QString("/s"));
    // An unencoded "#" in the search text would have cut off the rest as a fragment.
    QVERIFY(!got.hasFragment());
    const QUrlQuery query(got);
    // An unencoded "&" would have split the text into a second item: "a&b=c" would give wd=a and
    // b=c.
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
    QCOMPARE(query.queryItemValue("wd", QUrl::FullyDecoded), opened);
}

// The generated moc code is included after this line because classes with Q_OBJECT are defined in
// this .cpp and not in a header.
QTEST_MAIN(TestAIMainExchanges)
#include "test_aimain_exchanges.moc"
