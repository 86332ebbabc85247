// The web window's logic with stand-in page views (no browser): which page variant shows, what
// load ends, load errors and address changes do, the title tabs, extra tabs, and the bridge's
// dispatch of the pages' calls and the events sent back to them.

#include <memory>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "core/app_settings.h"
#include "server/local_web_server.h"
#include "speech/record_list_manager.h"
#include "tests/fakes/web_views/fake_aimain_factory.h"
#include "tests/fakes/web_views/fake_page_view.h"
#include "web/aimain.h"
#include "web/browser_tab_bar.h"

namespace {

// Writes down every call that reaches the handlers of the later exchanges, with its arguments.
class RecordingAIMain : public AIMain {
  public:
    using AIMain::AIMain;
    // Entries are appended in call order and the tests compare whole lists, so a missing, repeated
    // or reordered call fails a check. The list grows until a test clears it.
    QStringList calls;

    // None of these overrides calls AIMain's own version, so a routed call leaves a text here and
    // the real handler's work does not run. The texts are the expected values in the data tables,
    // so a changed format must be changed there too.
    void OnReceiveSNRequest(int value) override { calls << QString("sn(%1)").arg(value); }
    void sendDownloadBase64(const QString& a, const QString& b, const QString& c) override {
        // The three texts go into one arg() call, which fills all the places in a single pass.
        // With chained calls a "%2" inside the first text would be taken for a place to fill.
        calls << QString("base64(%1|%2|%3)").arg(a, b, c);
    }
    void sendDownloadData(const QString& a, const QString& b) override {
        calls << QString("data(%1|%2)").arg(a, b);
    }
    void SendMeetingOperateRequest(const QJsonValue& v) override { calls << "meeting" + json(v); }
    void SendNavWebUrl(int type, const QString& url) override {
        // The number goes in first and can hold no percent sign, so chaining is harmless here. The
        // address goes in last, and its own escapes such as %20 are left as they are.
        calls << QString("nav(%1|%2)").arg(type).arg(url);
    }
    void sendsettings(const QJsonValue& v) override { calls << "settings" + json(v); }
    void sendTranslateResult(const QString& res) override {
        calls << QString("translate(%1)").arg(res);
    }
    void getSettingToUI() override { calls << "getSettingToUI"; }
    void RequestChangeRecordSavePath() override { calls << "RequestChangeRecordSavePath"; }
    void RequestRecordList(const QJsonObject& p) override {
        calls << "RequestRecordList" + json(p);
    }
    void RequestRecordDetail(const QJsonObject& p) override {
        calls << "RequestRecordDetail" + json(p);
    }
    void UpdateRecordDetail(const QJsonObject& p) override {
        calls << "UpdateRecordDetail" + json(p);
    }

    // A QJsonDocument holds only an object or an array at the top, so any other value is wrapped
    // in an array of one: the text start becomes (["start"]) and null becomes ([null]). Object
    // members come out sorted by key, so {"offset":0,"limit":10} is written as
    // {"limit":10,"offset":0}.
    static QString json(const QJsonValue& v) {
        const QJsonDocument d = v.isObject()  ? QJsonDocument(v.toObject())
                                : v.isArray() ? QJsonDocument(v.toArray())
                                              : QJsonDocument(QJsonArray{v});
        return "(" + QString::fromUtf8(d.toJson(QJsonDocument::Compact)) + ")";
    }
    QStringList callsWithout(const QString& name) const {
        QStringList rest;
        for (const QString& c : calls) {
            if (c != name) {
                rest << c;
            }
        }
        return rest;
    }
};

// Returns the texts from left to right, so one comparison checks the number of tabs, their order
// and their titles together.
QStringList tabTexts(const BrowserTabBar* bar) {
    QStringList texts;
    for (int i = 0; i < bar->count(); ++i) {
        texts << bar->tabText(i);
    }
    return texts;
}

// Creates the parent folders first. The result of mkpath is not looked at, because a folder that
// is still missing makes open fail and the function return false. A short write counts as a
// failure too.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class TestAIMain : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    // Qt Test finds this slot by its name and runs it after every test function and every data
    // row, also when a check failed.
    void cleanup();

    void pageModeTruthTable_data();
    void pageModeTruthTable();
    void networkStateSignals();
    void loadErrorRules_data();
    void loadErrorRules();
    void loadEndRouting_data();
    void loadEndRouting();
    void addressRules_data();
    void addressRules();
    void noLocalServerMeansNoNavigationLoop();
    void urlSettersDoNotReloadTheSameUrl();
    void tabsByDeviceType_data();
    void tabsByDeviceType();
    void extraTabs();
    void openNewWindowCases_data();
    void openNewWindowCases();

    void edgeResize_data();
    void edgeResize();
    void maximisedWindowNeitherDragsNorResizes();
    void doubleClicksToggleMaximise();

    void methodConversions_data();
    void methodConversions();
    void wrongCountsAndUnknownNamesDoNothing_data();
    void wrongCountsAndUnknownNamesDoNothing();
    void mousecefActionsRouted_data();
    void mousecefActionsRouted();
    void deleteRecordAction();
    void pushFormatAndViews_data();
    void pushFormatAndViews();
    void eventNotAcceptedIsReported();

  private:
    // Must run before view() or any of the four named accessors is used, because it sets record_.
    // The caller owns the window, which therefore goes before cleanup() runs.
    std::unique_ptr<RecordingAIMain> makeWindow(bool withServer = true);
    // The four fixed positions are online main, local main, online AI and local AI. The viewIndex
    // and navigatedIndex columns of the data tables use the same numbers. An index outside the
    // list gives a null pointer.
    FakePageView* view(int index) const { return record_->views.value(index); }
    FakePageView* onlineMain() const { return view(0); }
    FakePageView* localMain() const { return view(1); }
    FakePageView* onlineAi() const { return view(2); }
    FakePageView* localAi() const { return view(3); }
    // Plays a call made by the local main page. The event loop runs once before returning, so the
    // caller can check the effects at once. Tests that check whether a call is queued or direct
    // emit the signal themselves instead.
    void invoke(const QString& method, const QVariantList& args) {
        emit localMain()->invokeMethod(1, "main", method, args);
        QCoreApplication::processEvents();  // the table's slots run queued
    }

    // Holds the settings, the program folder and the records of the run, and is deleted together
    // with the test object.
    QTemporaryDir home_;
    QString program_;
    QString records_;
    // Shared with the factory, which itself moves into the window. Through it a test still reaches
    // the views the window created and can set the internet answer.
    std::shared_ptr<FakeAIMainFactory::Record> record_;
};

void TestAIMain::initTestCase() {
    QVERIFY(home_.isValid());
    // HOME and the configuration folder point into the temporary folder before the first window
    // exists, so settings are read and written there and not in the home of whoever runs the
    // tests.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    program_ = home_.filePath("program");
    // A program folder with dist/index.html is what makeWindow() uses by default, and it lets the
    // local web server start. The folder "nowhere" is never created, which gives the case without
    // a server.
    QVERIFY(writeFile(program_ + "/dist/index.html", "<html>local</html>"));
    records_ = home_.filePath("records");
    QVERIFY(QDir().mkpath(records_));
}

void TestAIMain::cleanup() {
    // The window was local to the test function and is already gone, so this lets go of the last
    // test's views list before the next window gets a new one.
    record_.reset();
    // The server is one object for the whole process. Left running, it could still serve this
    // program folder when noLocalServerMeansNoNavigationLoop() needs a window that has none.
    LocalWebServer::instance().stop();
}

std::unique_ptr<RecordingAIMain> TestAIMain::makeWindow(bool withServer) {
    auto factory =
        std::make_unique<FakeAIMainFactory>(withServer ? program_ : home_.filePath("nowhere"));
    // The record has to be taken before the factory is moved into the window, because the pointer
    // is null after the move.
    record_ = factory->record();
    auto window = std::make_unique<RecordingAIMain>(std::move(factory));
    // Starts every test from an empty list, so a comparison with calls covers only what the test
    // itself caused.
    window->calls.clear();
    return window;
}

// The online pages show only when the network is up and the online page has not failed. Either
// condition alone is enough to bring up the local pair.
void TestAIMain::pageModeTruthTable_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("loadError");
    QTest::addColumn<bool>("onlineShown");
    QTest::newRow("online") << true << false << true;
    QTest::newRow("online, online page failed") << true << true << false;
    QTest::newRow("offline") << false << false << false;
    QTest::newRow("offline, online page failed") << false << true << false;
}

void TestAIMain::pageModeTruthTable() {
    QFETCH(bool, online);
    QFETCH(bool, loadError);
    QFETCH(bool, onlineShown);
    auto w = makeWindow();
    // A linked mouse comes first, because without one the window stays on the no-device page and
    // applies no page mode.
    w->resetTabItem(true, 5);
    // Before any configuration the online pair shows (blank) while the internet is up.
    QCOMPARE(w->mainStack()->currentWidget(), onlineMain());
    QCOMPARE(w->aiStack()->currentWidget(), onlineAi());

    w->slot_networkstate(online);
    if (loadError) {
        emit onlineMain()->loadError(1, "main", true, -2, "net::ERR_FAILED", "https://cloud/x");
    }
    QCOMPARE(w->mainStack()->currentWidget(), onlineShown ? onlineMain() : localMain());
    // The main and the AI stack switch together, although only the main page reported the error.
    QCOMPARE(w->aiStack()->currentWidget(), onlineShown ? onlineAi() : localAi());
    // Applying a page mode also sends the settings to the page, so the page that now shows has
    // them.
    QVERIFY(w->calls.contains("getSettingToUI"));

    // The fallback ends with the hub's clearing, or a successful load of the online page.
    w->clearLocalFallback();
    // With the fallback cleared only the network state counts: both online rows end on the online
    // page, including the one whose load had failed, and both offline rows stay on the local one.
    QCOMPARE(w->mainStack()->currentWidget() == onlineMain(), online);
}

// The spies count from their creation on, so each expected size is a running total. Going online
// asks for the configuration only while the window has no web address; going offline reports the
// disconnection.
void TestAIMain::networkStateSignals() {
    auto w = makeWindow();
    QSignalSpy reload(w.get(), &AIMain::requestReloadConfig);
    QSignalSpy disconnected(w.get(), &AIMain::webDisconnected);
    w->slot_networkstate(true);
    QCOMPARE(reload.size(), 1);  // no web address yet
    w->setMainWebUrl("https://cloud.example/app");
    w->slot_networkstate(true);
    // Still 1: the second online report found an address and asked for nothing more.
    QCOMPARE(reload.size(), 1);
    QCOMPARE(disconnected.size(), 0);
    w->slot_networkstate(false);
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(!w->netOnline());
}

// Three conditions must hold together before an error forces the local pages: it comes from the
// online main view, the address begins with http in any letter case, and it does not begin with
// the local server's base. The rows break one condition at a time.
void TestAIMain::loadErrorRules_data() {
    QTest::addColumn<int>("viewIndex");
    QTest::addColumn<QString>("failedUrl");
    QTest::addColumn<bool>("forced");
    QTest::newRow("online main, https") << 0 << "https://cloud.example/app" << true;
    QTest::newRow("online main, HTTP upper case") << 0 << "HTTP://cloud.example/app" << true;
    QTest::newRow("online main, local page") << 0 << "LOCAL" << false;
    QTest::newRow("online main, no http") << 0 << "about:blank" << false;
    QTest::newRow("local main") << 1 << "https://cloud.example/app" << false;
    QTest::newRow("online AI") << 2 << "https://cloud.example/app" << false;
}

void TestAIMain::loadErrorRules() {
    QFETCH(int, viewIndex);
    QFETCH(QString, failedUrl);
    QFETCH(bool, forced);
    auto w = makeWindow();
    w->resetTabItem(true, 5);
    // The local base is known only once the window exists, so the table holds a marker that is
    // replaced here.
    if (failedUrl == "LOCAL") {
        failedUrl = w->localBaseUrl() + "/index.html";
    }
    emit view(viewIndex)->loadError(1, "main", true, -2, "net::ERR_FAILED", failedUrl);
    QCOMPARE(w->forceLocal(), forced);
    QCOMPARE(w->mainStack()->currentWidget(), forced ? localMain() : onlineMain());
}

// Only status 200 counts as loaded, and only on the main pair: the online page then reports the
// web as connected, and the local page asks for the device status again. The AI views trigger
// neither.
void TestAIMain::loadEndRouting_data() {
    QTest::addColumn<int>("viewIndex");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("reput");
    QTest::newRow("online main 200") << 0 << 200 << true << false;
    QTest::newRow("online main 404") << 0 << 404 << false << false;
    QTest::newRow("local main 200") << 1 << 200 << false << true;
    QTest::newRow("local main 500") << 1 << 500 << false << false;
    QTest::newRow("online AI 200") << 2 << 200 << false << false;
    QTest::newRow("local AI 200") << 3 << 200 << false << false;
}

void TestAIMain::loadEndRouting() {
    QFETCH(int, viewIndex);
    QFETCH(int, status);
    QFETCH(bool, connected);
    QFETCH(bool, reput);
    auto w = makeWindow();
    w->resetTabItem(true, 5);
    // The window is put into the fallback and hidden first, so that both effects of a successful
    // load, leaving the fallback and showing the window, can be seen as changes.
    emit onlineMain()->loadError(1, "main", true, -2, "net::ERR_FAILED", "https://cloud/x");
    QVERIFY(w->forceLocal());
    w->hide();  // closed to the tray
    QSignalSpy webConnected(w.get(), &AIMain::webConnected);
    QSignalSpy reputStatus(w.get(), &AIMain::reputDeviceStatus);

    emit view(viewIndex)->loadEnd(1, "main", true, status);
    QCOMPARE(webConnected.size(), connected ? 1 : 0);
    QCOMPARE(reputStatus.size(), reput ? 1 : 0);
    // Only the online main page's load clears the fallback and brings the window up.
    QCOMPARE(w->forceLocal(), !connected);
    QCOMPARE(w->isVisible(), connected);
}

void TestAIMain::addressRules_data() {
    QTest::addColumn<int>("viewIndex");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("internet");
    QTest::addColumn<int>("navigatedIndex");  // -1: none
    QTest::addColumn<QString>("expected");    // LOCAL stands for the local base
    QTest::newRow("main, blank, online") << 0 << "about:blank" << true << 0 << "https://c.example";
    QTest::newRow("main, blank, offline") << 0 << "about:blank" << false << 1 << "LOCAL/index.html";
    // The view that reports need not be the one that navigates: the local main page reports here,
    // and the online main view is sent to its address because the internet is up.
    QTest::newRow("local main reports, online")
        << 1 << "data:text/html,x" << true << 0 << "https://c.example";
    QTest::newRow("main, http address") << 0 << "https://c.example/p" << true << -1 << "";
    QTest::newRow("main, HTTP upper case is no http")
        << 0 << "HTTPS://C.EXAMPLE" << true << 0 << "https://c.example";
    QTest::newRow("AI, blank, online")
        << 2 << "about:blank" << true << 2 << "https://c.example/#/ai-chat";
    QTest::newRow("AI, blank, offline")
        << 3 << "chrome-error://x" << false << 3 << "LOCAL/index.html#/ai-chat";
}

void TestAIMain::addressRules() {
    QFETCH(int, viewIndex);
    QFETCH(QString, url);
    QFETCH(bool, internet);
    QFETCH(int, navigatedIndex);
    QFETCH(QString, expected);
    auto w = makeWindow();
    w->setMainWebUrl("https://c.example");
    w->setAiWebUrl("https://c.example");
    // The two setters above already made the online views navigate. Clearing the records leaves
    // only the reaction to the address change to be compared.
    for (FakePageView* v : record_->views) {
        v->clearRecords();
    }
    record_->internet = internet;
    expected.replace("LOCAL", w->localBaseUrl());

    emit view(viewIndex)->addressChanged("main", url);
    // All four views are checked, so a navigation in the wrong view fails as well. With
    // navigatedIndex -1 no position matches, and every list must be empty.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(view(i)->navigations(),
                 i == navigatedIndex ? QStringList{expected} : QStringList{});
    }
}

void TestAIMain::noLocalServerMeansNoNavigationLoop() {
    // The expected warning has to be announced before the window is made, since it appears while
    // the window is being made. Qt Test also fails the test if the announced warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("webRoot not found"));
    auto w = makeWindow(false);
    QVERIFY(w->localBaseUrl().isEmpty());
    QVERIFY(localMain()->initialUrl().isEmpty());
    QVERIFY(localAi()->initialUrl().isEmpty());
    // Without internet a blank page would be sent to the local server, which is exactly what does
    // not exist here.
    record_->internet = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("local web server is not running"));
    // Several rounds stand for a page that keeps reporting a blank address. If the window answered
    // with an empty address, the browser would report blank again and the two would go on without
    // end.
    for (int round = 0; round < 3; ++round) {
        emit localMain()->addressChanged("main", "about:blank");
        emit localAi()->addressChanged("main", "about:blank");
    }
    QVERIFY(localMain()->navigations().isEmpty());
    QVERIFY(localAi()->navigations().isEmpty());
    // Every failed address begins with the empty base: no switch to pages that are not there.
    emit onlineMain()->loadError(1, "main", true, -2, "net::ERR_FAILED", "https://cloud/x");
    QVERIFY(!w->forceLocal());
}

// Setting the address a view already has must not navigate, because a reload would throw away the
// state of the open page. Each pair of equal calls therefore leaves one entry, and only a
// different address adds a second.
void TestAIMain::urlSettersDoNotReloadTheSameUrl() {
    auto w = makeWindow();
    w->setMainWebUrl("https://c.example/app");
    w->setMainWebUrl("https://c.example/app");
    w->setAiWebUrl("https://c.example/app");
    w->setAiWebUrl("https://c.example/app");
    QCOMPARE(onlineMain()->navigations(), QStringList{"https://c.example/app"});
    QCOMPARE(onlineAi()->navigations(), QStringList{"https://c.example/app/#/ai-chat"});
    w->setMainWebUrl("https://c.example/other");
    QCOMPARE(onlineMain()->navigations().size(), 2);
    QCOMPARE(w->mainWebUrl(), QString("https://c.example/other"));
}

// Type 4 has no AI tab, while types 5 and 9 have one. Without a connection the type does not
// matter: the last row uses type 5 and still gets only the no-device tab.
void TestAIMain::tabsByDeviceType_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QStringList>("tabs");
    QTest::newRow("type 4") << true << 4 << QStringList{"Zephrin"};
    QTest::newRow("type 5") << true << 5 << QStringList{"Zephrin", "AI Chat"};
    QTest::newRow("type 9") << true << 9 << QStringList{"Zephrin", "AI Chat"};
    QTest::newRow("disconnected") << false << 5 << QStringList{"No device"};
}

void TestAIMain::tabsByDeviceType() {
    QFETCH(bool, connected);
    QFETCH(int, deviceType);
    QFETCH(QStringList, tabs);
    auto w = makeWindow();
    // Starts with the no-device tab only.
    QCOMPARE(tabTexts(w->tabBar()), QStringList{"No device"});
    w->resetTabItem(true, 5);
    // An extra tab is opened and becomes current, so the reset below has something to remove and a
    // current index to bring back to 0. The QPointer turns null when the page is deleted.
    w->onCefOpenUrlInBlank("https://extra.example/");
    QPointer<QWidget> extra = w->tabPages()->currentWidget();
    // The first reset has already recorded a getSettingToUI, which would hide whether the second
    // one makes the call.
    w->calls.clear();

    w->resetTabItem(connected, deviceType);
    QCOMPARE(tabTexts(w->tabBar()), tabs);
    QCOMPARE(w->tabBar()->currentIndex(), 0);
    QCOMPARE(w->tabPages()->currentWidget(),
             connected ? static_cast<QWidget*>(w->mainStack()) : w->noDevicePage());
    // A page mode is applied only for a linked mouse.
    QCOMPARE(w->calls.contains("getSettingToUI"), connected);
    QTRY_VERIFY(extra.isNull());  // extra tabs' pages go

    w->showAiChatTab();
    // Where there is no AI tab, asking for it leaves the current page as it is, so the comparison
    // is false for type 4 and for the disconnected row.
    QCOMPARE(w->tabPages()->currentWidget() == w->aiStack(), tabs.contains("AI Chat"));
}

void TestAIMain::extraTabs() {
    auto w = makeWindow();
    // While only the "No device" tab exists an extra tab gets index 1: no close button.
    w->onCefOpenUrlInBlank("https://a.example/");
    QCOMPARE(tabTexts(w->tabBar()), (QStringList{"No device", "https://a.example/"}));
    QVERIFY(!w->tabBar()->tabButton(1, QTabBar::RightSide));
    auto* first = qobject_cast<FakePageView*>(w->tabPages()->currentWidget());
    QVERIFY(first);
    emit first->titleChanged("Title A");
    // Positions 0 and 1 count as fixed tabs whatever they show. An extra page that lands on 1
    // keeps its address as title here, and the close request below is ignored.
    QCOMPARE(w->tabBar()->tabText(1), QString("https://a.example/"));
    emit w->tabBar()->tabCloseRequested(1);
    QCOMPARE(w->tabBar()->count(), 2);

    w->resetTabItem(true, 5);
    // The main page's new-browser requests open nothing; the AI page's open a tab.
    emit onlineMain()->openUrlInBlank("https://from-main.example/");
    QCOMPARE(w->tabBar()->count(), 2);
    emit onlineAi()->openUrlInBlank("https://b.example/");
    // An empty address opens nothing, so the three tabs expected below are the two fixed ones and
    // b.example.
    emit onlineAi()->openUrlInBlank(QString());
    QCOMPARE(w->tabBar()->count(), 3);
    QCOMPARE(w->tabBar()->currentIndex(), 2);
    QVERIFY(w->tabBar()->tabButton(2, QTabBar::RightSide));
    QVERIFY(!w->tabBar()->tabButton(0, QTabBar::RightSide));
    QPointer<FakePageView> extra = qobject_cast<FakePageView*>(w->tabPages()->currentWidget());
    QVERIFY(extra);
    QCOMPARE(extra->initialUrl(), QString("https://b.example/"));
    emit extra->titleChanged("Page B");
    QCOMPARE(w->tabBar()->tabText(2), QString("Page B"));
    // A link in an extra tab opens one more.
    emit extra->openUrlInBlank("https://c.example/");
    QCOMPARE(w->tabBar()->count(), 4);
    // Extra views reach no bridge method.
    emit extra->invokeMethod(1, "main", "openNewWindow",
                             {R"({"URL":"https://d.example/","TYPE":"_blank"})"});
    // Bridge methods run queued. Without this turn of the event loop the count would be checked
    // before a wrongly connected method had a chance to open a tab.
    QCoreApplication::processEvents();
    QCOMPARE(w->tabBar()->count(), 4);

    // Positions 0 and 1 refuse to close, so the count stays 4. Closing 2 removes "Page B", the
    // c.example tab moves from 3 to 2, and removeExtraTabs() then takes that one as well.
    emit w->tabBar()->tabCloseRequested(0);
    emit w->tabBar()->tabCloseRequested(1);
    QCOMPARE(w->tabBar()->count(), 4);
    emit w->tabBar()->tabCloseRequested(2);
    QCOMPARE(w->tabBar()->count(), 3);
    // Waits with the event loop running, since the page may be deleted only after the close
    // request has returned.
    QTRY_VERIFY(extra.isNull());
    w->removeExtraTabs();
    QCOMPARE(tabTexts(w->tabBar()), (QStringList{"Zephrin", "AI Chat"}));
    QCOMPARE(w->tabBar()->currentIndex(), 0);
}

// The three types _blank, _self and _dedupe each open a new tab. Any other type, a missing type,
// an empty address or text that does not parse opens none.
void TestAIMain::openNewWindowCases_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("newTabs");
    QTest::newRow("_blank") << R"({"URL":"https://x.example/","TYPE":"_blank"})" << 1;
    QTest::newRow("_self") << R"({"URL":"https://x.example/","TYPE":"_self"})" << 1;
    QTest::newRow("_dedupe") << R"({"URL":"https://x.example/","TYPE":"_dedupe"})" << 1;
    QTest::newRow("other type") << R"({"URL":"https://x.example/","TYPE":"_top"})" << 0;
    QTest::newRow("no type") << R"({"URL":"https://x.example/"})" << 0;
    QTest::newRow("empty URL") << R"({"URL":"","TYPE":"_blank"})" << 0;
    QTest::newRow("not JSON") << "{URL:" << 0;
}

void TestAIMain::openNewWindowCases() {
    QFETCH(QString, json);
    QFETCH(int, newTabs);
    auto w = makeWindow();
    w->resetTabItem(true, 5);
    if (json == "{URL:") {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Parse open new window url & method error"));
    }
    // Through the bridge, twice: the same URL opens again each time.
    invoke("openNewWindow", {json});
    invoke("openNewWindow", {json});
    // Two fixed tabs plus one for each of the two calls: 4 when the message is accepted, 2 when it
    // is not. The second new tab is at position 3.
    QCOMPARE(w->tabBar()->count(), 2 + 2 * newTabs);
    if (newTabs) {
        QCOMPARE(w->tabBar()->tabText(3), QString("https://x.example/"));
    }
}

namespace {

// Delivers the event straight to the widget, without the window system. Callers give global
// positions because the window moves or grows during a drag; the local position is worked out anew
// for each event.
void sendMouse(QWidget* target, QEvent::Type type, const QPoint& global,
               Qt::MouseButton button = Qt::LeftButton) {
    // These are the buttons held after the event: none after a release, the left one otherwise, so
    // a move looks like part of a drag.
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

}  // namespace

void TestAIMain::edgeResize_data() {
    // From (100, 100) 1200 x 900 with the minimum 1024 x 768: two moves of the step each.
    QTest::addColumn<QString>("strip");
    QTest::addColumn<QPoint>("step");
    QTest::addColumn<QRect>("expected");
    // Two steps of -20 move the left edge from 100 to 60 and widen the window from 1200 to 1240.
    // The 3 in the other direction has no effect, because a side strip changes one dimension only.
    QTest::newRow("left") << "widget_left" << QPoint(-20, 3) << QRect(60, 100, 1240, 900);
    QTest::newRow("right") << "widget_right" << QPoint(15, 3) << QRect(100, 100, 1230, 900);
    QTest::newRow("up") << "widget_up" << QPoint(3, -10) << QRect(100, 80, 1200, 920);
    QTest::newRow("down") << "widget_down" << QPoint(3, 25) << QRect(100, 100, 1200, 950);
    QTest::newRow("left-up") << "widget_leftup" << QPoint(-10, -5) << QRect(80, 90, 1220, 910);
    QTest::newRow("right-up") << "widget_rightup" << QPoint(10, -5) << QRect(100, 90, 1220, 910);
    QTest::newRow("left-down") << "widget_leftdown" << QPoint(-10, 5) << QRect(80, 100, 1220, 910);
    QTest::newRow("right-down") << "widget_rightdown" << QPoint(10, 10)
                                << QRect(100, 100, 1220, 920);
    // The second step would reach the minimum width exactly: refused, position kept.
    QTest::newRow("left to the minimum")
        << "widget_left" << QPoint(88, 0) << QRect(188, 100, 1112, 900);
    // Width and height are judged separately. The second step would leave 1112 - 88 = 1024 and is
    // refused, so the left edge stays at 188, while the height still takes both steps: 900 + 20 =
    // 920.
    QTest::newRow("left-down, height still changes")
        << "widget_leftdown" << QPoint(88, 10) << QRect(188, 100, 1112, 920);
    // The first step gives 900 - 66 = 834. The second would give 834 - 66 = 768, the minimum
    // itself, so the top stays at 166 while the width grows by 20.
    QTest::newRow("right-up, width still changes")
        << "widget_rightup" << QPoint(10, 66) << QRect(100, 166, 1220, 834);
}

void TestAIMain::edgeResize() {
    QFETCH(QString, strip);
    QFETCH(QPoint, step);
    QFETCH(QRect, expected);
    auto w = makeWindow();
    w->setGeometry(100, 100, 1200, 900);
    w->show();
    QCOMPARE(w->geometry(), QRect(100, 100, 1200, 900));
    auto* edge = w->findChild<QWidget*>(strip);
    QVERIFY(edge);
    // The press lands on the window's corner or edge that the strip stands for.
    const QRect g = w->geometry();
    // For a strip without "left" or "up" in its name the right or bottom edge is used. QRect
    // counts these as the last pixel inside, so here right is 1299 and bottom is 999.
    const QPoint press(strip.contains("left") ? g.left() : g.right(),
                       strip.contains("up") ? g.top() : g.bottom());
    sendMouse(edge, QEvent::MouseButtonPress, press);
    sendMouse(edge, QEvent::MouseMove, press + step);
    // The second move shows that steps add up: it is measured against the geometry the first one
    // left, not applied to the starting size twice.
    sendMouse(edge, QEvent::MouseMove, press + 2 * step);
    sendMouse(edge, QEvent::MouseButtonRelease, press + 2 * step);
    QCOMPARE(w->geometry(), expected);
    // After the release moves change nothing.
    sendMouse(edge, QEvent::MouseMove, press + 3 * step);
    QCOMPARE(w->geometry(), expected);
}

void TestAIMain::maximisedWindowNeitherDragsNorResizes() {
    auto w = makeWindow();
    w->setGeometry(100, 100, 1200, 900);
    w->show();
    auto* title = w->findChild<QWidget*>("titleBar");
    auto* left = w->findChild<QWidget*>("widget_left");
    QVERIFY(title && left);
    // Not maximised: the title bar drags the window.
    const QPoint grab = title->mapToGlobal(QPoint(400, 10));
    sendMouse(title, QEvent::MouseButtonPress, grab);
    sendMouse(title, QEvent::MouseMove, grab + QPoint(30, 20));
    sendMouse(title, QEvent::MouseButtonRelease, grab + QPoint(30, 20));
    QCOMPARE(w->geometry().topLeft(), QPoint(130, 120));

    w->MaxWindow_();
    QVERIFY(w->isMaximized());
    // The maximised geometry is taken as the reference, since its size depends on the screen.
    const QRect maximised = w->geometry();
    QEvent enter(QEvent::Enter);
    // Entering the strip chooses the cursor. The same event is sent again after NormalWindow_(),
    // which shows that the arrow came from the maximised state and not from a strip that never
    // changes it.
    QApplication::sendEvent(left, &enter);
    QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
    sendMouse(left, QEvent::MouseButtonPress, left->mapToGlobal(QPoint(1, 50)));
    sendMouse(left, QEvent::MouseMove, left->mapToGlobal(QPoint(-40, 50)));
    sendMouse(title, QEvent::MouseButtonPress, grab);
    sendMouse(title, QEvent::MouseMove, grab + QPoint(30, 20));
    QCOMPARE(w->geometry(), maximised);
    w->NormalWindow_();
    QApplication::sendEvent(left, &enter);
    QCOMPARE(w->cursor().shape(), Qt::SizeHorCursor);
}

void TestAIMain::doubleClicksToggleMaximise() {
    auto w = makeWindow();
    w->resetTabItem(true, 5);
    w->setGeometry(100, 100, 1200, 900);
    w->show();
    auto* title = w->findChild<QWidget*>("titleBar");
    BrowserTabBar* tabs = w->tabBar();
    // The free spot is computed from the width of the tab bar, so the layout has to be finished
    // first.
    QVERIFY(QTest::qWaitFor([&] { return tabs->width() > 400; }));
    const QPoint freeSpace(tabs->width() - 5, tabs->height() / 2);
    // tabAt() gives -1 where there is no tab. This makes sure the point is really beside the tabs
    // before the double clicks below rely on it.
    QVERIFY(tabs->tabAt(freeSpace) < 0);
    const QPoint onTab = tabs->tabRect(0).center();

    sendMouse(title, QEvent::MouseButtonDblClick, title->mapToGlobal(QPoint(300, 10)));
    QVERIFY(w->isMaximized());
    sendMouse(title, QEvent::MouseButtonDblClick, title->mapToGlobal(QPoint(300, 10)));
    QVERIFY(!w->isMaximized());
    // The free space beside the tabs works like the title bar; a tab does not.
    sendMouse(tabs, QEvent::MouseButtonDblClick, tabs->mapToGlobal(freeSpace));
    QVERIFY(w->isMaximized());
    sendMouse(tabs, QEvent::MouseButtonDblClick, tabs->mapToGlobal(freeSpace));
    QVERIFY(!w->isMaximized());
    sendMouse(tabs, QEvent::MouseButtonDblClick, tabs->mapToGlobal(onTab));
    QVERIFY(!w->isMaximized());
}

// Arguments arrive as loosely typed values and are converted to what the method takes. Text that
// is no number and objects become 0 for an int, an object becomes empty text, and a JSON parameter
// takes the value as it is.
void TestAIMain::methodConversions_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("call");
    const QVariantMap object{{"a", 1}, {"b", QVariantList{true, "x"}}};
    QTest::newRow("int from text") << "OnReceiveSNRequest" << QVariantList{"7"} << "sn(7)";
    QTest::newRow("int from word") << "OnReceiveSNRequest" << QVariantList{"x"} << "sn(0)";
    QTest::newRow("int from double") << "OnReceiveSNRequest" << QVariantList{7.0} << "sn(7)";
    QTest::newRow("int from object") << "OnReceiveSNRequest" << QVariantList{object} << "sn(0)";
    QTest::newRow("texts") << "sendDownloadBase64" << QVariantList{"n", "pdf", "QUJD"}
                           << "base64(n|pdf|QUJD)";
    QTest::newRow("number as text")
        << "sendDownloadData" << QVariantList{"copy", 7.0} << "data(copy|7)";
    QTest::newRow("object as text is empty")
        << "sendDownloadData" << QVariantList{object, "c"} << "data(|c)";
    QTest::newRow("int and text") << "SendNavWebUrl" << QVariantList{"2", "https://n.example/"}
                                  << "nav(2|https://n.example/)";
    QTest::newRow("JSON object") << "sendsettings" << QVariantList{object}
                                 << R"(settings({"a":1,"b":[true,"x"]}))";
    QTest::newRow("JSON text") << "SendMeetingOperateRequest" << QVariantList{"start"}
                               << R"(meeting(["start"]))";
    QTest::newRow("JSON null") << "sendsettings" << QVariantList{QVariant()} << "settings([null])";
    QTest::newRow("translation") << "sendTranslateResult" << QVariantList{"hi@@@##1"}
                                 << "translate(hi@@@##1)";
}

void TestAIMain::methodConversions() {
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    QFETCH(QString, call);
    auto w = makeWindow();
    emit localMain()->invokeMethod(1, "main", method, args);
    QVERIFY(w->calls.isEmpty());  // queued: the slot runs after the call returned
    QCoreApplication::processEvents();
    QCOMPARE(w->calls, QStringList{call});
    // The AI views reach the table too.
    emit onlineAi()->invokeMethod(1, "main", method, args);
    QCoreApplication::processEvents();
    // The list was not cleared in between, so the call from the AI view stands behind the one from
    // the local main page.
    QCOMPARE(w->calls, (QStringList{call, call}));
}

// A method runs only if its name matches exactly, letter case included, and the number of
// arguments is right; nothing is filled in or cut off. The mousecef rows fail one step later, at
// the message itself: it must be JSON text with a known action.
void TestAIMain::wrongCountsAndUnknownNamesDoNothing_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    QTest::newRow("one of two") << "sendDownloadData" << QVariantList{"copy"};
    QTest::newRow("three of two") << "sendDownloadData" << QVariantList{"a", "b", "c"};
    QTest::newRow("none of one") << "OnReceiveSNRequest" << QVariantList{};
    QTest::newRow("two of three") << "sendDownloadBase64" << QVariantList{"a", "b"};
    QTest::newRow("letter case") << "sendSettings" << QVariantList{"{}"};
    QTest::newRow("unknown") << "deleteEverything" << QVariantList{"/"};
    QTest::newRow("mousecef without arguments") << "mousecef" << QVariantList{};
    QTest::newRow("mousecef not JSON") << "mousecef" << QVariantList{"{action:"};
    QTest::newRow("mousecef with an object")
        << "mousecef" << QVariantList{QVariantMap{{"action", "RequestUserSetting"}}};
    QTest::newRow("mousecef unknown action") << "mousecef" << QVariantList{R"({"action":"Nope"})"};
    QTest::newRow("mousecef action letter case")
        << "mousecef" << QVariantList{R"({"action":"requestusersetting"})"};
}

void TestAIMain::wrongCountsAndUnknownNamesDoNothing() {
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    auto w = makeWindow();
    w->resetTabItem(true, 5);
    // Linking the mouse has recorded a getSettingToUI, which is removed so that an empty list
    // means the call did nothing.
    w->calls.clear();
    invoke(method, args);
    QCOMPARE(w->calls, QStringList{});
    QCOMPARE(w->tabBar()->count(), 2);
}

// The action picks the handler and the payload is handed over as an object. A payload of another
// kind, such as [1], arrives as an empty object rather than stopping the call.
void TestAIMain::mousecefActionsRouted_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("call");
    QTest::newRow("RequestUserSetting") << R"({"action":"RequestUserSetting"})"
                                        << "getSettingToUI";
    QTest::newRow("RequestChangeRecordSavePath")
        << R"({"action":"RequestChangeRecordSavePath","payload":{}})"
        << "RequestChangeRecordSavePath";
    QTest::newRow("RequestRecordList")
        << R"({"action":"RequestRecordList","payload":{"offset":0,"limit":10}})"
        << R"(RequestRecordList({"limit":10,"offset":0}))";
    QTest::newRow("RequestRecordList, payload not an object")
        << R"({"action":"RequestRecordList","payload":[1]})"
        << "RequestRecordList({})";
    QTest::newRow("RequestRecordDetail")
        << R"({"action":"RequestRecordDetail","payload":{"url":"u"}})"
        << R"(RequestRecordDetail({"url":"u"}))";
    QTest::newRow("UpdateRecordDetail")
        << R"({"action":"UpdateRecordDetail","payload":{"title":"t"}})"
        << R"(UpdateRecordDetail({"title":"t"}))";
}

void TestAIMain::mousecefActionsRouted() {
    QFETCH(QString, message);
    QFETCH(QString, call);
    auto w = makeWindow();
    // Handled inside the call, not queued; a byte buffer holds the text just as well.
    emit localMain()->invokeMethod(1, "main", "mousecef", {message});
    // There is no turn of the event loop before this check, so it holds only while mousecef is
    // handled directly.
    QCOMPARE(w->calls, QStringList{call});
    emit onlineAi()->invokeMethod(1, "main", "mousecef", {message.toUtf8()});
    QCOMPARE(w->calls, (QStringList{call, call}));
}

void TestAIMain::deleteRecordAction() {
    // The save path has to be set before the window is made, so that the window's record list
    // finds the file written below.
    AppSettings::instance().record_save_path.value = records_;
    const QString folder = records_ + "/2024-05/20240501120000";
    QVERIFY(writeFile(folder + "/20240501120000.mp3", "ID3"));
    auto w = makeWindow();
    RecordListManager* index = w->recordListManager();
    QVERIFY(index);
    QCOMPARE(index->size(), 1);
    const QString url = index->allItems().first().url;
    QVERIFY(url.startsWith(w->localBaseUrl() + "/records/"));

    // Three ways to name no record: the member is missing, it is not an object, or its url is
    // empty. Each must leave the list alone and must not ask for a new one either.
    const QStringList nothing = {
        R"({"action":"RequestDeleteRecord","payload":{}})",
        R"({"action":"RequestDeleteRecord","payload":{"record":"x"}})",
        R"({"action":"RequestDeleteRecord","payload":{"record":{"url":""}}})",
    };
    for (const QString& message : nothing) {
        emit localMain()->invokeMethod(1, "main", "mousecef", {message});
    }
    QCOMPARE(w->calls, QStringList{});
    QCOMPARE(index->size(), 1);

    // The paging values travel with the delete request. After the deletion the whole payload goes
    // on to RequestRecordList, so the page gets the same stretch of the list without the deleted
    // record.
    const QJsonObject payload{{"record", QJsonObject{{"url", url}}}, {"offset", 0}, {"limit", 10}};
    const QJsonObject message{{"action", "RequestDeleteRecord"}, {"payload", payload}};
    emit localMain()->invokeMethod(1, "main", "mousecef",
                                   {QString::fromUtf8(QJsonDocument(message).toJson())});
    QCOMPARE(index->size(), 0);
    // The record's whole folder goes, not only the sound file in it.
    QVERIFY(!QDir(folder).exists());
    QCOMPARE(w->calls, QStringList{"RequestRecordList" + RecordingAIMain::json(payload)});
    // The settings object outlives this test, so the path is emptied again for the windows of
    // later tests.
    AppSettings::instance().record_save_path.value.clear();
}

void TestAIMain::pushFormatAndViews_data() {
    QTest::addColumn<QString>("action");
    // The member that carries the payload differs from action to action, and updateRecord has
    // none. Only PushAiVoiceText goes to the AI views.
    QTest::addColumn<QString>("member");  // empty: none
    QTest::addColumn<bool>("toAi");
    QTest::newRow("PushDeviceSetting") << "PushDeviceSetting"
                                       << "payload" << false;
    QTest::newRow("pushRecordList") << "pushRecordList"
                                    << "data" << false;
    QTest::newRow("updateRecord") << "updateRecord"
                                  << "" << false;
    QTest::newRow("PushRecordDetail") << "PushRecordDetail"
                                      << "record" << false;
    QTest::newRow("PushSnUpdated") << "PushSnUpdated"
                                   << "payload" << false;
    QTest::newRow("PushAiVoiceText") << "PushAiVoiceText"
                                     << "payload" << true;
}

void TestAIMain::pushFormatAndViews() {
    QFETCH(QString, action);
    QFETCH(QString, member);
    QFETCH(bool, toAi);
    auto w = makeWindow();
    const QString inner = R"({"k": "v"})";
    // These two actions have their own senders, which build the payload themselves. The others go
    // through pushMessage() with a payload made here.
    if (action == "PushAiVoiceText") {
        QVERIFY(w->pushAiVoiceText("hello"));
    } else if (action == "PushSnUpdated") {
        w->pushSnUpdated("SN-1");
    } else {
        QVERIFY(w->sendPushMessage(AIMain::pushMessage(action, inner)));
    }
    for (int i = 0; i < 4; ++i) {
        // Positions 2 and 3 are the AI views. With toAi false, view 0 gives false == false and is
        // reached, while view 2 gives true == false and must have received nothing.
        const bool reached = (i >= 2) == toAi;
        QCOMPARE(view(i)->events().size(), reached ? 1 : 0);
        if (!reached) {
            continue;
        }
        const QStringList texts = view(i)->eventTexts("mousecef");
        QCOMPARE(texts.size(), 1);
        // Indented text; the payload is JSON text inside, not a nested object.
        QVERIFY(texts.first().contains("\n    \"type\": \"push\""));
        const QJsonObject message = QJsonDocument::fromJson(texts.first().toUtf8()).object();
        QCOMPARE(message.value("type").toString(), QString("push"));
        QCOMPARE(message.value("action").toString(), action);
        // Type and action are always there, and the payload member makes three. An action without
        // a payload must leave the member out, not send it empty.
        QCOMPARE(message.size(), member.isEmpty() ? 2 : 3);
        if (member.isEmpty()) {
            continue;
        }
        QVERIFY(message.value(member).isString());
        // The payload is parsed a second time because it travels as a JSON string inside the
        // message.
        const QJsonObject payload =
            QJsonDocument::fromJson(message.value(member).toString().toUtf8()).object();
        if (action == "PushAiVoiceText") {
            QCOMPARE(payload, (QJsonObject{{"text", "hello"}}));
        } else if (action == "PushSnUpdated") {
            QCOMPARE(payload, (QJsonObject{{"sn", "SN-1"}}));
        } else {
            QCOMPARE(payload, (QJsonObject{{"k", "v"}}));
        }
    }
}

void TestAIMain::eventNotAcceptedIsReported() {
    auto w = makeWindow();
    // The event goes to both main views, whichever of them is showing, and the result is true as
    // soon as one of them accepts it.
    QVERIFY(w->broadcastMainEvent("ErrorMsg2Web", "x"));
    QCOMPARE(onlineMain()->eventTexts("ErrorMsg2Web"), QStringList{"x"});
    QCOMPARE(localMain()->eventTexts("ErrorMsg2Web"), QStringList{"x"});
    onlineMain()->setAcceptsEvents(false);
    QVERIFY(w->broadcastMainEvent("ErrorMsg2Web", "y"));  // the local page took it
    localMain()->setAcceptsEvents(false);
    QVERIFY(!w->broadcastMainEvent("ErrorMsg2Web", "z"));
    // updateRecord is sent to the same two main views, which both refuse by now, so the push
    // reports the failure as well.
    QVERIFY(!w->sendPushMessage(AIMain::pushMessage("updateRecord")));
}

// The windows and tab bars are widgets and need a QApplication, which this macro creates before it
// runs the tests.
QTEST_MAIN(TestAIMain)
#include "test_aimain.moc"
