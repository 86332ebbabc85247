// The browser view for real (Chromium under Xvfb): the bridge object in the pages, events to
// them, new-browser requests, load signals, downloads, and the guards of the bridge and of
// downloads. Pages come from the loopback server over a temporary "dist" made of the fixture
// pages, with a folder "planted" refused as the program refuses its record folder, holding a
// page someone put there; a second server on another port plays a foreign site and serves the
// downloads; a third, of an allowed origin, answers only when the test lets it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>

#include "kits/qcefview/qcefbridge.h"
#include "kits/qcefview/qcefbridgeorigins.h"
#include "kits/qcefview/qcefhiddenframeflusher.h"
#include "kits/qcefview/qcefview.h"
#include "server/local_web_server.h"
#include "tests/fixtures/browser_test_main.h"
#include "tests/fixtures/event_loop_wait.h"
#include "tests/fixtures/loopback_site.h"
#include "tests/fixtures/refusal_log.h"

namespace {

constexpr int kTimeoutMs = fixtures::kBrowserTimeoutMs;

using fixtures::pause;
using fixtures::RefusalLog;
using fixtures::waitFor;

// A view that records what reaches its hooks.
class TestView : public QCefView {
  public:
    // Complete lets a download run to its end; CancelOnProgress cancels it from the first update
    // that reports received bytes.
    enum class DownloadMode { Complete, CancelOnProgress };

    TestView(const QString& url, QWidget* parent = nullptr) : QCefView(url, nullptr, parent) {}

    QStringList newBrowserUrls;
    QList<OpenDisposition> dispositions;
    // Set mode and downloadTarget before navigating, since the hooks read them as soon as the
    // download is announced.
    DownloadMode mode = DownloadMode::Complete;
    QString downloadTarget;  // empty: the kit's folder
    QString suggestedName;
    // Holding the shared pointer keeps the item usable after the hook has returned, so a test can
    // still question it once the download is over.
    QSharedPointer<QCefDownloadItem> lastItem;
    bool finished = false;

  protected:
    QCefView* onNewBrowser(const QString& sourceFrameId, const QString& url, const QString& name,
                           OpenDisposition disposition, QRect& rect,
                           QCefSetting& settings) override {
        Q_UNUSED(sourceFrameId);
        Q_UNUSED(name);
        Q_UNUSED(rect);
        Q_UNUSED(settings);
        // The request is recorded and answered with nullptr. newBrowserRequests then checks that
        // no window appeared and that this view stayed where it was.
        newBrowserUrls << url;
        dispositions << disposition;
        return nullptr;
    }
    void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                           const QString& suggested) override {
        suggestedName = suggested;
        lastItem = item;
        // The download is started from inside the hook, with the target the test chose beforehand.
        item->start(downloadTarget, false);
    }
    void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item) override {
        lastItem = item;
        // Cancelling needs at least one received byte, so there is a transfer under way to break
        // off. The two state checks keep a download that has already ended from being cancelled
        // again.
        if (mode == DownloadMode::CancelOnProgress && item->receivedBytes() > 0 &&
            !item->isCanceled() && !item->isComplete()) {
            item->cancel();
        }
        // Evaluated after the possible cancel, and true for either ending, so a test waiting on it
        // must still check which of the two it got.
        finished = item->isComplete() || item->isCanceled();
    }
};

// Counts the timer events of an object; installed last, it sees them before other filters.
class TimerEvents : public QObject {
  public:
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// QtWebChannel's publisher of a view's channel: it alone runs the property-update timer.
QObject* channelPublisher(QCefView* view) {
    QWebChannel* channel = view->findChild<QWebChannel*>();
    for (QObject* child : channel ? channel->children() : QObjectList()) {
        if (qstrcmp(child->metaObject()->className(), "QMetaObjectPublisher") == 0) {
            return child;
        }
    }
    return nullptr;
}

// Wake-ups so far of the engine's display compositor thread in this process (the thread that
// runs the frame clock), or -1 where there is no such thread.
qint64 compositorWakeUps() {
    bool found = false;
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> lines = status.readAll().split('\n');
        if (!lines.first().startsWith("Name:\tVizCompositor")) {
            continue;
        }
        found = true;
        for (const QByteArray& line : lines) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return found ? total : -1;
}

// A page that never stops drawing, all over: every frame is painted anew.
const char kAnimatedPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Animated</title><style>
  @keyframes slide { from { background-position: 0 0; } to { background-position: 400px 0; } }
  html, body { margin: 0; height: 100%; }
  body { background: repeating-linear-gradient(45deg, #4a7 0, #ad4 100px, #4a7 200px);
         animation: slide 1s linear infinite; }
</style></head><body></body></html>
)";

// A page that landed in a folder whose pages are not the program's. It calls the bridge as soon
// as there is one and notes the events it hears; its title says when it is listening.
const char kPlantedPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Planted page</title></head><body><script>
  window.heard = [];
  (function start() {
    if (!window.qtui) {
      setTimeout(start, 10);
      return;
    }
    qtui.addEventListener('payload', function (text) { heard.push(text); });
    qtui.invoke('fromPlanted', document.title);
    document.title += ' listening';
  })();
</script></body></html>
)";

bool anyCall(const QSignalSpy& spy, const QString& method) {
    for (const auto& call : spy) {
        if (call.at(2).toString() == method) {
            return true;
        }
    }
    return false;
}

// Builds 200000 bytes of the repeating alphabet: byte 0 is 'a', byte 25 'z', byte 26 'a' again,
// and the last one 'h'. The server and the test both call it, so the downloaded file can be
// compared in full.
QByteArray downloadBody() {
    QByteArray body;
    for (int i = 0; i < 200000; ++i) {
        body.append(char('a' + i % 26));
    }
    return body;
}

}  // namespace

class TestQCefView : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void invokeCallsBeforeReadyArriveInOrder();
    void invokeConvertsArguments_data();
    void invokeConvertsArguments();
    void listenersPerName();
    void queriesReachTheProgram();
    void broadcastPayloadsArriveIntact_data();
    void broadcastPayloadsArriveIntact();
    void newBrowserRequests_data();
    void newBrowserRequests();
    void loadEndAndLoadError();
    void downloadCompletes();
    void downloadCancelLeavesNothing();
    void downloadsOfRefusedPagesAreCancelled_data();
    void downloadsOfRefusedPagesAreCancelled();
    void foreignPageIsRefused();
    void refusedAddresses_data();
    void refusedAddresses();
    void plantedPageGetsNoAnswer_data();
    void plantedPageGetsNoAnswer();
    void plantedPageLeavingCallsInVain();
    void ownPageStillLoadingGetsItsEvents();
    void ownPageKeepsItsBridgeAcrossAPlantedPage();
    void subFramesGetNoBridge();
    void foreignPageLeavingGetsNothing();
    void viewGoesWhilePageIsBusy();
    void idleChannelSleepsAndStillDelivers();
    void hiddenViewLetsTheFrameClockStop_data();
    void hiddenViewLetsTheFrameClockStop();

  private:
    QString localUrl(const QString& page) const { return base_ + QLatin1Char('/') + page; }
    QString foreignUrl(const QString& page) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(foreign_.port()).arg(page);
    }
    QString heldUrl() const { return QStringLiteral("http://127.0.0.1:%1/held").arg(held_.port()); }
    // A view on page, shown, and its "ready" call received (the channel is up).
    std::unique_ptr<TestView> openReady(const QString& page);
    // One bridge page for the table-driven cases: a view per row would start a renderer each.
    TestView* sharedBridgeView();
    // In the page's own script world, or in the given one.
    QVariant runJs(QCefView* view, const QString& code,
                   quint32 world = QWebEngineScript::MainWorld);
    QString title(QCefView* view) {
        return runJs(view, QStringLiteral("document.title")).toString();
    }
    // A view on page, its "ready" call received, then the download started from it by script.
    void downloadFromOwnPage(TestView& view, const QString& script);
    void holdPages(bool hold);

    QTemporaryDir tmp_;
    QString base_;
    fixtures::LoopbackSite foreign_;
    std::mutex slow_mutex_;
    std::condition_variable slow_cv_;
    bool slow_release_ = false;
    // A page of an allowed origin whose answer waits until the test lets it go.
    fixtures::LoopbackSite held_;
    bool held_release_ = false;
    std::unique_ptr<TestView> shared_view_;
};

void TestQCefView::initTestCase() {
    QVERIFY(tmp_.isValid());
    const QString dist = tmp_.filePath("dist");
    QVERIFY(QDir().mkpath(dist));
    const QDir fixtures(qEnvironmentVariable("ZEPHRIN_SOURCE_DIR") +
                        QStringLiteral("/tests/fixtures/web"));
    const QStringList pages = fixtures.entryList(QDir::Files);
    QVERIFY(!pages.isEmpty());
    for (const QString& name : pages) {
        QVERIFY(QFile::copy(fixtures.filePath(name), dist + QLatin1Char('/') + name));
    }
    const quint16 port = LocalWebServer::instance().start(dist);
    QVERIFY(port != 0);
    base_ = LocalWebServer::instance().baseUrl();
    QCefBridgeOrigins::instance().allow(QUrl(base_));
    // The server's mount points match as plain prefixes, so the program's record folder answers
    // for "/recordsx.html" too; the copy at "plantedx.html" stands for that.
    QVERIFY(QDir().mkpath(dist + "/planted"));
    for (const QString& path : {QString("/planted/x.html"), QString("/plantedx.html")}) {
        QFile planted(dist + path);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write(kPlantedPage);
    }
    QCefBridgeOrigins::instance().refuseUnder(QUrl(base_ + "/planted"));
    QFile animated(dist + "/animated.html");
    QVERIFY(animated.open(QIODevice::WriteOnly));
    animated.write(kAnimatedPage);
    animated.close();

    // The foreign site: the same pages, from another origin, plus the downloads.
    QVERIFY(foreign_.set_mount_point("/", QFile::encodeName(dist).toStdString()));
    const std::string body = downloadBody().toStdString();
    foreign_.Get("/download", [body](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"report.txt\"");
        res.set_content(body, "application/octet-stream");
    });
    foreign_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"slow.bin\"");
        res.set_chunked_content_provider(
            "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    const std::string chunk(64 * 1024, 'x');
                    sink.write(chunk.data(), chunk.size());
                    return true;
                }
                std::unique_lock<std::mutex> lock(slow_mutex_);
                slow_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return slow_release_; });
                sink.done();
                return true;
            });
    });
    QVERIFY(foreign_.serve());

    held_.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(slow_mutex_);
        slow_cv_.wait_for(lock, std::chrono::seconds(120), [this] { return held_release_; });
        res.set_content("<!DOCTYPE html><title>Held</title><script>qtui.invoke('ready')</script>",
                        "text/html");
    });
    // An own page that has called and listens while a script of its own is still on the way,
    // so its document has opened and it still loads.
    held_.Get("/opened-loading", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!DOCTYPE html><title>Loading</title><script>"
            "qtui.addEventListener('payload', function () {"
            "  qtui.invoke('payloadBack'); });"
            "qtui.invoke('ready')</script><script src=\"/held-script\"></script>",
            "text/html");
    });
    held_.Get("/held-script", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(slow_mutex_);
        slow_cv_.wait_for(lock, std::chrono::seconds(120), [this] { return held_release_; });
        res.set_content("", "text/javascript");
    });
    QVERIFY(held_.serve());
    QCefBridgeOrigins::instance().allow(QUrl(heldUrl()));

    RefusalLog::install();
}

void TestQCefView::cleanupTestCase() {
    shared_view_.reset();
    {
        std::lock_guard<std::mutex> lock(slow_mutex_);
        slow_release_ = true;
        held_release_ = true;
    }
    slow_cv_.notify_all();
    for (auto* site : {&foreign_, &held_}) {
        site->close();
    }
    LocalWebServer::instance().stop();
    RefusalLog::uninstall();
}

void TestQCefView::cleanup() {
    // Gives events still queued from the finished test a chance to run before the next one starts.
    pause(50);
}

// Returns null if "ready" does not arrive in time, so callers check the pointer before using it.
// The spy is connected before the navigation, otherwise a fast page could make its call unseen.
std::unique_ptr<TestView> TestQCefView::openReady(const QString& page) {
    auto view = std::make_unique<TestView>(QString());
    view->resize(800, 600);
    view->show();
    QSignalSpy invoked(view.get(), &QCefView::invokeMethod);
    view->navigateToUrl(localUrl(page));
    const bool ready = waitFor([&] {
        for (const auto& call : invoked) {
            // The signal's arguments are browser id, frame id, method name and argument list, so
            // index 2 is the name.
            if (call.at(2).toString() == QLatin1String("ready")) {
                return true;
            }
        }
        return false;
    });
    return ready ? std::move(view) : nullptr;
}

TestView* TestQCefView::sharedBridgeView() {
    // A failed open leaves the pointer null, so the next row tries again. A page that did open is
    // reused as it is, with whatever variables and listeners earlier rows left in it.
    if (!shared_view_) {
        shared_view_ = openReady("bridge.html");
    }
    return shared_view_.get();
}

QVariant TestQCefView::runJs(QCefView* view, const QString& code, quint32 world) {
    QWebEngineView* web = view->findChild<QWebEngineView*>();
    if (!web) {
        return QVariant();
    }
    QVariant result;
    bool done = false;
    web->page()->runJavaScript(code, world, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!waitFor([&] { return done; })) {
        qWarning() << "script did not answer:" << code;
    }
    return result;
}

// Calls made while the channel is still coming up must be queued and delivered in the order the
// page made them, with "ready" last. The page's first call also carries twelve values that cover
// the conversion rules.
void TestQCefView::invokeCallsBeforeReadyArriveInOrder() {
    TestView view{QString()};
    view.show();
    QSignalSpy invoked(&view, &QCefView::invokeMethod);
    view.navigateToUrl(localUrl("bridge.html"));
    QVERIFY(waitFor([&] { return invoked.size() >= 4; }));

    QStringList order;
    for (const auto& call : invoked) {
        QCOMPARE(call.at(0).toInt(), view.browserId());
        QCOMPARE(call.at(1).toString(), QCefView::mainFrameId());
        order << call.at(2).toString();
    }
    // Comparing the complete list also catches a call that was delivered twice or came in
    // addition.
    QCOMPARE(order, (QStringList{"first", "second", "third", "ready"}));

    const QVariantList first = invoked.at(0).at(3).toList();
    QCOMPARE(first.size(), 12);
    // JavaScript has one number type: 1 has no fraction and fits in 32 bits, so it arrives as an
    // int, while 2.5 stays a double.
    QCOMPARE(first.at(0).userType(), int(QMetaType::Int));
    QCOMPARE(first.at(0).toInt(), 1);
    QCOMPARE(first.at(1).userType(), int(QMetaType::Double));
    QCOMPARE(first.at(1).toDouble(), 2.5);
    QCOMPARE(first.at(2), QVariant(QStringLiteral("text")));
    const QVariantMap object = first.at(3).toMap();
    QCOMPARE(object.value("n").userType(), int(QMetaType::Int));
    QCOMPARE(object.value("s").toString(), QStringLiteral("x"));
    QCOMPARE(object.value("l").toList().size(), 3);
    QCOMPARE(object.value("l").toList().at(1).toDouble(), 2.5);
    QVERIFY(object.value("l").toList().at(2).isNull());
    QCOMPARE(object.value("o").toMap().value("b"), QVariant(true));
    QVERIFY(first.at(4).isNull());          // null
    QVERIFY(first.at(5).isNull());          // undefined
    QCOMPARE(first.at(6), QVariant(true));  // boolean
    QVERIFY(first.at(7).isNull());          // function
    QVERIFY(first.at(8).isNull());          // date
    QCOMPARE(first.at(9).toByteArray(), QByteArray("\x01\x02\xff", 3));
    QCOMPARE(first.at(10), QVariant(-7));
    // 3000000000 is a whole number but exceeds the int maximum of 2147483647, so it must stay a
    // double and not wrap to a negative value.
    QCOMPARE(first.at(11).userType(), int(QMetaType::Double));  // beyond 32 bits
    QCOMPARE(first.at(11).toDouble(), 3000000000.0);
    QCOMPARE(invoked.at(1).at(3).toList(), QVariantList{QStringLiteral("a")});
    QVERIFY(invoked.at(2).at(3).toList().isEmpty());
}

void TestQCefView::invokeConvertsArguments_data() {
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("integer") << "42" << QVariant(42);
    // In JavaScript -3.0 and -3 are the same value, so the program gets an int.
    QTest::newRow("negative zero-fraction double") << "-3.0" << QVariant(-3);
    QTest::newRow("double") << "0.1" << QVariant(0.1);
    QTest::newRow("NaN") << "NaN" << QVariant();
    QTest::newRow("string with quotes") << R"("a\"b'c\\d")" << QVariant(R"(a"b'c\d)");
    QTest::newRow("empty string") << "''" << QVariant(QString(""));
    QTest::newRow("null") << "null" << QVariant();
    QTest::newRow("false") << "false" << QVariant(false);
    QTest::newRow("array") << "[1, 'x', [true]]"
                           << QVariant(QVariantList{1, "x", QVariantList{true}});
    // A function cannot cross the bridge. The key "f" stays in the map with a null value instead
    // of disappearing.
    QTest::newRow("object with function member")
        << "({a: 1, f: function () {}})" << QVariant(QVariantMap{{"a", 1}, {"f", QVariant()}});
    // The explicit length 3 is needed because the bytes start with a zero, which would end a C
    // string at once.
    QTest::newRow("array buffer") << "new Uint8Array([0, 65, 200]).buffer"
                                  << QVariant(QByteArray("\x00\x41\xc8", 3));
}

void TestQCefView::invokeConvertsArguments() {
    QFETCH(QString, expression);
    QFETCH(QVariant, expected);
    TestView* view = sharedBridgeView();
    QVERIFY(view);
    // A new spy per row starts empty, so index 0 is this row's call even though the page is
    // shared.
    QSignalSpy invoked(view, &QCefView::invokeMethod);
    // The expression is pasted into the script as source text, so the page's own engine produces
    // the value to convert.
    runJs(view, QStringLiteral("qtui.invoke('conv', %1); 0").arg(expression));
    QVERIFY(waitFor([&] { return !invoked.isEmpty(); }));
    QCOMPARE(invoked.at(0).at(2).toString(), QStringLiteral("conv"));
    const QVariantList arguments = invoked.at(0).at(3).toList();
    QCOMPARE(arguments.size(), 1);
    QCOMPARE(arguments.at(0), expected);
    if (expected.isValid()) {
        // QVariant's comparison converts between number types, so an int -3 would equal a double
        // -3.0. The type check separates them; it is skipped for null, where the value comparison
        // has to do.
        QCOMPARE(arguments.at(0).userType(), expected.userType());
    }
}

// Listeners are kept per event name and function. The script registers a twice and b once for e1,
// and b for e2, then checks that a name that is not a string, a callback that is not a function
// and a missing callback each throw a TypeError.
void TestQCefView::listenersPerName() {
    auto view = openReady("bridge.html");
    QVERIFY(view);
    QCOMPARE(runJs(view.get(), QStringLiteral(R"(
        window.got = [];
        window.a = function (x) { got.push('a:' + x); };
        window.b = function (x) { got.push('b:' + x); };
        qtui.addEventListener('e1', a);
        qtui.addEventListener('e1', a);  // listed once
        qtui.addEventListener('e1', b);
        qtui.addEventListener('e2', b);
        var errors = [];
        [[1, a], ['e1', 'a'], ['e1']].forEach(function (args) {
          try { qtui.addEventListener.apply(null, args); errors.push('none'); }
          catch (e) { errors.push(e instanceof TypeError ? 'type' : 'other'); }
        });
        errors.join(',');
    )"))
                 .toString(),
             QStringLiteral("type,type,type"));

    auto broadcast = [&](const QString& name, const QString& value) {
        QCefEvent event(name);
        event.setArguments({value});
        return view->broadcastEvent(event);
    };
    // The page logs its calls in one array, so comparing the joined text checks order and count
    // together: an unwanted extra call would keep the strings from ever matching.
    auto got = [&] { return runJs(view.get(), QStringLiteral("got.join(' ')")).toString(); };

    QVERIFY(broadcast("e1", "1"));
    QVERIFY(waitFor([&] { return got() == QLatin1String("a:1 b:1"); }));
    runJs(view.get(), QStringLiteral("qtui.removeEventListener('e1', a); 0"));
    QVERIFY(broadcast("e1", "2"));
    QVERIFY(broadcast("e2", "3"));
    // An event without listeners is still sent successfully and must leave no trace in the log.
    QVERIFY(broadcast("nobody", "4"));
    // With a removed from e1, value 2 reaches b alone, value 3 reaches b through e2, and value 4
    // reaches nobody.
    QVERIFY(waitFor([&] { return got() == QLatin1String("a:1 b:1 b:2 b:3"); }));
    // Removing a listener of one name leaves the same function under another name.
    runJs(view.get(), QStringLiteral("qtui.removeEventListener('e1', b); 0"));
    QVERIFY(broadcast("e1", "5"));
    QVERIFY(broadcast("e2", "6"));
    QVERIFY(waitFor([&] { return got() == QLatin1String("a:1 b:1 b:2 b:3 b:6"); }));
}

// Three queries are attempted: a persistent one that is cancelled right away, a plain one, and one
// whose request is a number. The first two must arrive, the cancelled one included, and the third
// must throw inside the page.
void TestQCefView::queriesReachTheProgram() {
    TestView* view = sharedBridgeView();
    QVERIFY(view);
    QSignalSpy queried(view, &QCefView::cefQueryRequest);
    const QString ids = runJs(view, QStringLiteral(R"(
        var first = cefViewQuery({request: 'one "quoted"\n', onSuccess: function () {},
                                  onFailure: function () {}, persistent: true});
        var second = cefViewQuery({request: 'two'});
        cefViewQueryCancel(first);
        var thrown = 'none';
        try { cefViewQuery({request: 5}); } catch (e) { thrown = e.name; }
        [typeof first, first !== second, thrown].join(','))"))
                            .toString();
    QCOMPARE(ids, QStringLiteral("number,true,TypeError"));
    QVERIFY(waitFor([&] { return queried.size() >= 2; }));
    // Index 0 of the signal is the browser id and index 2 the query itself.
    const QCefQuery first = queried.at(0).at(2).value<QCefQuery>();
    const QCefQuery second = queried.at(1).at(2).value<QCefQuery>();
    QCOMPARE(queried.at(0).at(0).toInt(), view->browserId());
    QCOMPARE(first.request(), QStringLiteral("one \"quoted\"\n"));
    QVERIFY(first.persistent());
    QCOMPARE(second.request(), QStringLiteral("two"));
    QVERIFY(!second.persistent());
    QVERIFY(first.id() != second.id());
    pause(200);
    QCOMPARE(queried.size(), 2);  // the bad one never left the page
}

// The payloads hold characters that could end or break a script string if the event were pasted
// into code unescaped. U+2028 and U+2029 belong here because older JavaScript treats them as line
// ends inside string literals.
void TestQCefView::broadcastPayloadsArriveIntact_data() {
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("quotes and backslashes")
        << QVariantList{QStringLiteral(R"(he said "hi" and 'bye' \ \" \u0041 ');alert(1);//)")};
    QTest::newRow("line breaks") << QVariantList{QStringLiteral("a\nb\r\nc\td")};
    QTest::newRow("line and paragraph separators")
        << QVariantList{QString::fromUtf8("x\u2028y\u2029z")};
    QTest::newRow("script end tag and unicode")
        << QVariantList{QString::fromUtf8("</script><b>\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80")};
    // Indented JSON brings real line breaks, and the payload adds escaped quotes and an escaped
    // newline, so a layer that unescapes once too often would change the text.
    QTest::newRow("push message JSON") << QVariantList{QString::fromUtf8(
        QJsonDocument::fromVariant(
            QVariantMap{{"type", "push"}, {"action", "PushSnUpdated"}, {"payload", "a\"b\n"}})
            .toJson(QJsonDocument::Indented))};
    QTest::newRow("several values")
        << QVariantList{QStringLiteral("s"), 5, 1.5, true, QVariantMap{{"k", "v\u2028"}}};
    QTest::newRow("bytes, also nested")
        << QVariantList{QByteArray("\x00\x01\xfe", 3),
                        QVariantList{QByteArray("ab"), QVariantMap{{"b", QByteArray("\xff")}}}};
}

// A round trip: the program broadcasts "payload", the page answers with a "payloadBack" call, and
// the returned list must equal the one sent. Both directions of the conversion are therefore
// tested at once.
void TestQCefView::broadcastPayloadsArriveIntact() {
    QFETCH(QVariantList, arguments);
    TestView* view = sharedBridgeView();
    QVERIFY(view);
    QSignalSpy invoked(view, &QCefView::invokeMethod);
    QCefEvent event(QStringLiteral("payload"));
    event.setArguments(arguments);
    QVERIFY(view->broadcastEvent(event));
    QVERIFY(waitFor([&] { return !invoked.isEmpty(); }));
    QCOMPARE(invoked.at(0).at(2).toString(), QStringLiteral("payloadBack"));
    QCOMPARE(invoked.at(0).at(3).toList(), arguments);
    if (arguments.at(0).userType() == QMetaType::QByteArray) {
        // The page saw a real buffer, not the tagged text it travels as.
        QCOMPARE(runJs(view, QStringLiteral("lastPayload[0] instanceof ArrayBuffer && "
                                            "new Uint8Array(lastPayload[0])[2]"))
                     .toInt(),
                 0xfe);
    }
}

void TestQCefView::newBrowserRequests_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("page");
    QTest::newRow("link with target _blank") << "document.getElementById('blank').click(); 0"
                                             << "target.html?from=link";
    QTest::newRow("window.open") << "openWindow(); 0"
                                 << "opened.html?from=script";
}

void TestQCefView::newBrowserRequests() {
    QFETCH(QString, script);
    QFETCH(QString, page);
    auto view = openReady("links.html");
    QVERIFY(view);
    // Counted after the view is open, so the comparison below shows a window created by the
    // request and nothing else.
    const int windows = QApplication::topLevelWidgets().size();
    // Connected once the first page has loaded, so the opening navigation is not counted.
    QSignalSpy address(view.get(), &QCefView::addressChanged);
    runJs(view.get(), script);
    QVERIFY(waitFor([&] { return !view->newBrowserUrls.isEmpty(); }));
    QCOMPARE(view->newBrowserUrls, QStringList{localUrl(page)});
    QVERIFY(view->dispositions.at(0) != QCefView::OpenDisposition::Unknown);
    // A second request or a late window would come through the event loop, so it is given time to
    // show up before the counts are checked.
    pause(300);
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    QCOMPARE(view->newBrowserUrls.size(), 1);
    QVERIFY(address.isEmpty());  // the view itself stays on its page
}

// One view first loads a page that exists and then an address that refuses the connection. A load
// must end in exactly the matching signal: loadEnd without loadError, then loadError without
// loadEnd.
void TestQCefView::loadEndAndLoadError() {
    TestView view{QString()};
    view.show();
    QSignalSpy ended(&view, &QCefView::loadEnd);
    QSignalSpy failed(&view, &QCefView::loadError);
    QSignalSpy address(&view, &QCefView::addressChanged);
    QSignalSpy title(&view, &QCefView::titleChanged);
    QSignalSpy loading(&view, &QCefView::loadingStateChanged);
    view.navigateToUrl(localUrl("index.html"));
    QVERIFY(waitFor([&] { return !ended.isEmpty(); }));
    QCOMPARE(ended.at(0).at(0).toInt(), view.browserId());
    QCOMPARE(ended.at(0).at(2).toBool(), true);
    QCOMPARE(ended.at(0).at(3).toInt(), 200);
    QVERIFY(failed.isEmpty());
    QCOMPARE(address.last().at(1).toString(), localUrl("index.html"));
    // The title may come after loadEnd, so it gets a wait of its own.
    QVERIFY(waitFor([&] { return !title.isEmpty(); }));
    QCOMPARE(title.last().at(0).toString(), QStringLiteral("Fixture index"));
    QVERIFY(loading.size() >= 2);
    QCOMPARE(loading.first().at(1).toBool(), true);
    QCOMPARE(loading.last().at(1).toBool(), false);

    // A port nobody listens on.
    QTcpServer probe;
    // Listening without naming a port makes the system pick a free one. Closing the probe frees it
    // again, so a connection to that port is refused quickly and does not time out.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString closed = QStringLiteral("http://127.0.0.1:%1/page.html").arg(probe.serverPort());
    probe.close();
    // Drops the loadEnd of the first page, so the isEmpty() check at the end speaks about the
    // failed load alone.
    ended.clear();
    view.navigateToUrl(closed);
    QVERIFY(waitFor([&] { return !failed.isEmpty(); }));
    QCOMPARE(failed.at(0).at(0).toInt(), view.browserId());
    QCOMPARE(failed.at(0).at(2).toBool(), true);
    QCOMPARE(failed.at(0).at(3).toInt(), -2);  // failed, not aborted
    QCOMPARE(failed.at(0).at(5).toString(), closed);
    QVERIFY(ended.isEmpty());
}

void TestQCefView::downloadFromOwnPage(TestView& view, const QString& script) {
    view.show();
    QSignalSpy invoked(&view, &QCefView::invokeMethod);
    view.navigateToUrl(localUrl("bridge.html"));
    QVERIFY(waitFor([&] { return anyCall(invoked, "ready"); }));
    runJs(&view, script);
}

void TestQCefView::downloadCompletes() {
    TestView view{QString()};
    // The program's own page sends itself to a file of another site, which arrives as a
    // download.
    downloadFromOwnPage(view, QStringLiteral("location = '%1'; 0").arg(foreignUrl("download")));
    QSignalSpy failed(&view, &QCefView::loadError);
    QVERIFY(waitFor([&] { return view.finished; }));
    // A navigation that turned into a download is an aborted load, not a failed page.
    for (const auto& error : failed) {
        QCOMPARE(error.at(3).toInt(), -3);
    }
    QVERIFY(view.lastItem);
    QVERIFY(view.lastItem->isComplete());
    QVERIFY(!view.lastItem->isCanceled());
    QCOMPARE(view.suggestedName, QStringLiteral("report.txt"));
    QCOMPARE(view.lastItem->suggestedFileName(), QStringLiteral("report.txt"));
    QCOMPARE(view.lastItem->url(), foreignUrl("download"));
    QCOMPARE(view.lastItem->percentComplete(), 100);
    QCOMPARE(view.lastItem->receivedBytes(), qint64(downloadBody().size()));
    const QString path = view.lastItem->fullPath();
    QCOMPARE(QFileInfo(path).absolutePath(),
             QFileInfo(QCefDownloadItem::defaultFolder()).absoluteFilePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), downloadBody());
    file.close();
    QFile::remove(path);

    // The engine's own item may go before the program is done with the shared one.
    const QString mimeType = view.lastItem->mimeType();
    QVERIFY(!mimeType.isEmpty());
    QWebEngineProfile* profile = view.findChild<QWebEngineView*>()->page()->profile();
    for (QWebEngineDownloadItem* engineItem : profile->findChildren<QWebEngineDownloadItem*>()) {
        if (engineItem->id() == view.lastItem->id()) {
            delete engineItem;
        }
    }
    QVERIFY(view.lastItem->isComplete());
    QCOMPARE(view.lastItem->url(), foreignUrl("download"));
    QCOMPARE(view.lastItem->mimeType(), mimeType);
    QCOMPARE(view.lastItem->receivedBytes(), qint64(downloadBody().size()));
    QCOMPARE(view.lastItem->totalBytes(), qint64(downloadBody().size()));
    QCOMPARE(view.lastItem->percentComplete(), 100);
    QCOMPARE(view.lastItem->fullPath(), path);
}

void TestQCefView::downloadCancelLeavesNothing() {
    QTemporaryDir target;
    QVERIFY(target.isValid());
    TestView view{QString()};
    view.mode = TestView::DownloadMode::CancelOnProgress;
    view.downloadTarget = target.filePath("slow.bin");
    downloadFromOwnPage(view, QStringLiteral("location = '%1'; 0").arg(foreignUrl("slow")));
    QVERIFY(waitFor([&] { return view.finished; }));
    QVERIFY(view.lastItem->isCanceled());
    QVERIFY(!view.lastItem->isComplete());
    // The engine removes its partial file once the cancel has gone through.
    QVERIFY(waitFor([&] {
        return QDir(target.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
    }));
    pause(500);
    QVERIFY(QDir(target.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestQCefView::downloadsOfRefusedPagesAreCancelled_data() {
    QTest::addColumn<QString>("page");    // where the view is first; empty: nowhere
    QTest::addColumn<QString>("script");  // what that page does; without a page, the address
    QTest::addColumn<bool>("allowed");
    const QString link = QStringLiteral(
        "var a = document.createElement('a'); a.href = '%1'; a.download = 'report.txt';"
        "document.body.appendChild(a); a.click(); 0");
    QTest::newRow("own page, a link with download to another site")
        << localUrl("bridge.html") << link.arg(foreignUrl("download")) << true;
    QTest::newRow("foreign page sends itself to a file")
        << foreignUrl("index.html") << "location = '/download'; 0" << false;
    QTest::newRow("foreign page, a link with download")
        << foreignUrl("index.html") << link.arg("/download") << false;
    QTest::newRow("planted page with an own page's address")
        << base_ + "/planted/x.html"
        << QStringLiteral("history.pushState({}, '', '/bridge.html'); location = '%1'; 0")
               .arg(foreignUrl("download"))
        << false;
    // Only the program and its pages send a view that shows nothing anywhere.
    QTest::newRow("view sent straight to another site's file")
        << QString() << foreignUrl("download") << true;
}

void TestQCefView::downloadsOfRefusedPagesAreCancelled() {
    QFETCH(QString, page);
    QFETCH(QString, script);
    QFETCH(bool, allowed);
    TestView view{QString()};
    view.show();
    QSignalSpy ended(&view, &QCefView::loadEnd);
    QSignalSpy failed(&view, &QCefView::loadError);
    const int before = RefusalLog::downloads();
    if (page.isEmpty()) {
        view.navigateToUrl(script);
    } else {
        view.navigateToUrl(page);
        QVERIFY(waitFor([&] { return !ended.isEmpty(); }));
        pause(200);  // the page's bridge is up, or refused
        runJs(&view, script);
    }
    if (allowed) {
        QVERIFY(waitFor([&] { return view.finished; }));
        QVERIFY(view.lastItem->isComplete());
        QFile::remove(view.lastItem->fullPath());
        QCOMPARE(RefusalLog::downloads(), before);
        return;
    }
    QVERIFY(waitFor([&] { return RefusalLog::downloads() > before || view.lastItem; }));
    pause(500);
    // The hooks never saw it, nothing was stored, and it was logged.
    QVERIFY(!view.lastItem);
    QCOMPARE(RefusalLog::downloads(), before + 1);
    QVERIFY(QDir(QCefDownloadItem::defaultFolder()).entryList(QDir::Files).isEmpty());
}

void TestQCefView::foreignPageIsRefused() {
    TestView view{QString()};
    view.show();
    QSignalSpy invoked(&view, &QCefView::invokeMethod);
    QSignalSpy ended(&view, &QCefView::loadEnd);
    const int before = RefusalLog::bridgeCalls();
    view.navigateToUrl(foreignUrl("foreign.html"));
    QVERIFY(waitFor([&] { return RefusalLog::bridgeCalls() > before; }));
    QVERIFY(waitFor([&] { return !ended.isEmpty(); }));
    QCefEvent event(QStringLiteral("payload"));
    event.setArguments({QStringLiteral("for the program's own pages only")});
    QVERIFY(!view.broadcastEvent(event));
    pause(300);
    QVERIFY(invoked.isEmpty());
}

void TestQCefView::subFramesGetNoBridge() {
    TestView view{QString()};
    view.show();
    QSignalSpy invoked(&view, &QCefView::invokeMethod);
    const int before = RefusalLog::bridgeCalls();
    view.navigateToUrl(localUrl("frame.html#") +
                       QString::fromLatin1(QUrl::toPercentEncoding(foreignUrl("foreign.html"))));
    QVERIFY(waitFor([&] { return !invoked.isEmpty(); }));
    QCOMPARE(invoked.at(0).at(2).toString(), QStringLiteral("frameReport"));
    QCOMPARE(invoked.at(0).at(3).toList(),
             (QVariantList{QStringLiteral("undefined"), QStringLiteral("undefined")}));
    pause(300);
    QCOMPARE(invoked.size(), 1);
    QCOMPARE(RefusalLog::bridgeCalls(), before);
}

void TestQCefView::refusedAddresses_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("a planted page") << "/planted/x.html" << false;
    QTest::newRow("the folder") << "/planted" << false;
    QTest::newRow("the folder with a slash") << "/planted/" << false;
    // The server's mount points match as plain prefixes.
    QTest::newRow("no slash after the folder") << "/plantedx.html" << false;
    QTest::newRow("escaped letter") << "/%70lanted/x.html" << false;
    QTest::newRow("escaped slash") << "/planted%2Fx.html" << false;
    QTest::newRow("doubled slashes") << "//planted//x.html" << false;
    QTest::newRow("upper case") << "/PLANTED/x.html" << false;
    QTest::newRow("own page") << "/index.html" << true;
    QTest::newRow("shorter name") << "/plant" << true;
    QTest::newRow("deeper folder of that name") << "/dist/planted/x.html" << true;
    QTest::newRow("in the fragment only") << "/index.html#/planted/x.html" << true;
    QTest::newRow("in the query only") << "/index.html?/planted/x.html" << true;
}

void TestQCefView::refusedAddresses() {
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    QCOMPARE(QCefBridgeOrigins::instance().isAllowed(QUrl(base_ + path)), allowed);
    QCOMPARE(QCefBridgeOrigins::instance().isRefusedAddress(QUrl(base_ + path)), !allowed);
    // Another origin's folder of that name is not refused.
    QVERIFY(!QCefBridgeOrigins::instance().isRefusedAddress(QUrl(foreignUrl(path.mid(1)))));
}

void TestQCefView::plantedPageGetsNoAnswer_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("script");  // run in the planted page once it listens
    QTest::newRow("as loaded") << "/planted/x.html" << QString();
    QTest::newRow("escaped address") << "/%70lanted/x.html" << QString();
    QTest::newRow("no slash after the folder") << "/plantedx.html" << QString();
    QTest::newRow("after pushState to /") << "/planted/x.html"
                                          << "history.pushState({}, '', '/'); 0";
    QTest::newRow("after replaceState to an own page")
        << "/planted/x.html"
        << "history.replaceState({}, '', '/bridge.html'); 0";
    QTest::newRow("after a move inside the document") << "/planted/x.html"
                                                      << "location.hash = 'elsewhere'; 0";
    QTest::newRow("back inside the document")
        << "/planted/x.html"
        << "history.pushState({}, '', '/bridge.html'); history.back(); 0";
    // With the channel client of its own, it would open a document of its choice on the
    // channel and call under that one's name: there is no channel in its reach.
    QTest::newRow("talks to the channel itself")
        << "/planted/x.html"
        << "{channel client}"
           "new QWebChannel(qt.webChannelTransport, function (channel) {"
           "  var bridge = channel.objects['{channel object}'];"
           "  bridge.open('forged', location.origin + '/bridge.html', true, function () {"
           "    bridge.invoke('forged', 'fromPlanted', '[\"forged\"]');"
           "  });"
           "}); 0";
    // A new document, made by the planted page under the own page's address it took: no
    // response of its own.
    QTest::newRow("made in place after pushState")
        << "/planted/x.html"
        << "history.pushState({}, '', '/bridge.html');"
           "location = 'javascript:' + JSON.stringify(document.documentElement.outerHTML"
           "    .replace('Planted page listening', 'Made in place')); 0";
}

void TestQCefView::plantedPageGetsNoAnswer() {
    QFETCH(QString, path);
    QFETCH(QString, script);
    TestView view{QString()};
    view.show();
    QSignalSpy invoked(&view, &QCefView::invokeMethod);
    const int before = RefusalLog::bridgeCalls();
    view.navigateToUrl(base_ + path);
    QVERIFY(waitFor([&] { return title(&view).endsWith("listening"); }));
    if (script.contains("{channel client}")) {
        QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QVERIFY(client.open(QIODevice::ReadOnly));
        script.replace("{channel client}", QString::fromUtf8(client.readAll()) + "\n")
            .replace("{channel object}", QCefBridge::channelObjectName());
    }
    if (!script.isEmpty()) {
        runJs(&view, script);
        if (script.contains("javascript:")) {
            QVERIFY(waitFor([&] { return title(&view) == "Made in place listening"; }));
        }
    }
    QVERIFY(waitFor([&] { return RefusalLog::bridgeCalls() > before; }));

    // Whatever its address says now, the document gets nothing: no call, no event, no window,
    // and no channel of its own to talk to.
    runJs(&view, QStringLiteral("qtui.invoke('fromPlanted', location.href); 0"));
    QCefEvent event(QStringLiteral("payload"));
    event.setArguments({QStringLiteral("for the program's own pages only")});
    QVERIFY(!view.broadcastEvent(event));
    runJs(&view, QStringLiteral("window.open('/opened.html'); 0"));
    pause(500);
    QVERIFY(invoked.isEmpty());
    QCOMPARE(runJs(&view, QStringLiteral("heard.length")).toInt(), 0);
    QVERIFY(view.newBrowserUrls.isEmpty());
    QCOMPARE(runJs(&view, QStringLiteral("typeof qt")).toString(), QStringLiteral("undefined"));
    // Dozens of refused calls, one log line per document.
    QCOMPARE(RefusalLog::bridgeCalls(), before + (script.contains("javascript:") ? 2 : 1));
}

void TestQCefView::plantedPageLeavingCallsInVain() {
    TestView view{QString()};
    view.show();
    QSignalSpy invoked(&view, &QCefView::invokeMethod);
    view.navigateToUrl(base_ + "/planted/x.html");
    QVERIFY(waitFor([&] { return title(&view).endsWith("listening"); }));
    // It sends itself to an own page and goes on calling until that page replaces it: its
    // calls carry it, not the address it is leaving for.
    runJs(&view,
          QStringLiteral("history.pushState({}, '', '/bridge.html');"
                         "location = '/bridge.html';"
                         "setInterval(function () { qtui.invoke('fromPlanted', 'leaving'); },"
                         "            1); 0"));
    QVERIFY(waitFor([&] { return anyCall(invoked, "ready"); }));
    QVERIFY(!anyCall(invoked, "fromPlanted"));
    // The new document from the own page has the bridge.
    QSignalSpy back(&view, &QCefView::invokeMethod);
    QCefEvent event(QStringLiteral("payload"));
    event.setArguments({QStringLiteral("to the own page")});
    QVERIFY(view.broadcastEvent(event));
    QVERIFY(waitFor([&] { return anyCall(back, "payloadBack"); }));
    QVERIFY(!anyCall(invoked, "fromPlanted"));
}

// The program sent the view to a refused page, which sent itself on to an own page: the own
// page's document has opened but not finished loading. An event for it waits for it, wherever
// the program last sent the view.
void TestQCefView::ownPageStillLoadingGetsItsEvents() {
    holdPages(true);
    TestView view{QString()};
    view.show();
    QSignalSpy invoked(&view, &QCefView::invokeMethod);
    view.navigateToUrl(base_ + "/planted/x.html");
    QVERIFY(waitFor([&] { return title(&view).endsWith("listening"); }));
    runJs(&view,
          QStringLiteral("location = '%1'; 0").arg(heldUrl().replace("/held", "/opened-loading")));
    QVERIFY(waitFor([&] { return anyCall(invoked, "ready"); }));
    QCefEvent event(QStringLiteral("payload"));
    event.setArguments({QStringLiteral("to the own page")});
    QVERIFY(view.broadcastEvent(event));
    pause(300);
    QVERIFY(!anyCall(invoked, "payloadBack"));
    holdPages(false);
    QVERIFY(waitFor([&] { return anyCall(invoked, "payloadBack"); }));
}

void TestQCefView::ownPageKeepsItsBridgeAcrossAPlantedPage() {
    auto view = openReady("bridge.html");
    QVERIFY(view);
    QSignalSpy invoked(view.get(), &QCefView::invokeMethod);
    QCefEvent event(QStringLiteral("payload"));
    event.setArguments({QStringLiteral("to the own page")});
    const auto answered = [&] {
        invoked.clear();
        runJs(view.get(), QStringLiteral("qtui.invoke('stillHere'); 0"));
        return view->broadcastEvent(event) && waitFor([&] {
                   return anyCall(invoked, "stillHere") && anyCall(invoked, "payloadBack");
               });
    };
    // Its own address changes do not cost it the bridge.
    runJs(view.get(), QStringLiteral("history.pushState({}, '', '/planted/elsewhere.html'); 0"));
    QVERIFY(answered());

    // It sends itself to the planted page: that new document is refused...
    const int before = RefusalLog::bridgeCalls();
    runJs(view.get(), QStringLiteral("location = '/planted/x.html'; 0"));
    QVERIFY(waitFor([&] { return title(view.get()).endsWith("listening"); }));
    QVERIFY(waitFor([&] { return RefusalLog::bridgeCalls() > before; }));
    invoked.clear();
    QVERIFY(!view->broadcastEvent(event));
    // ...and back: the own page, loaded again, is answered again.
    runJs(view.get(), QStringLiteral("history.go(-2); 0"));
    QVERIFY(waitFor([&] { return anyCall(invoked, "ready"); }));
    QVERIFY(!anyCall(invoked, "fromPlanted"));
    QVERIFY(answered());
}

// Flips the flag that the /held handler waits on. The lock is dropped before the notify, so a
// woken handler can take the mutex at once; a download waiting on the same variable finds its own
// flag unset and sleeps on.
void TestQCefView::holdPages(bool hold) {
    {
        std::lock_guard<std::mutex> lock(slow_mutex_);
        held_release_ = !hold;
    }
    slow_cv_.notify_all();
}

void TestQCefView::foreignPageLeavingGetsNothing() {
    holdPages(true);
    TestView view{QString()};
    view.show();
    QSignalSpy invoked(&view, &QCefView::invokeMethod);
    QSignalSpy titles(&view, &QCefView::titleChanged);
    const int before = RefusalLog::bridgeCalls();
    view.navigateToUrl(foreignUrl("chatty.html"));
    QVERIFY(waitFor([&] { return RefusalLog::bridgeCalls() > before; }));

    // The program sends the view to a page of its own whose server holds the answer: until it
    // comes, the foreign document stays and keeps calling, and must get nothing.
    view.navigateToUrl(heldUrl());
    const int during = titles.size();
    QVERIFY(waitFor([&] { return titles.size() > during + 20 || !invoked.isEmpty(); }));
    QCefEvent event(QStringLiteral("payload"));
    event.setArguments({QStringLiteral("for the program's own pages only")});
    QVERIFY(!view.broadcastEvent(event));
    QVERIFY(invoked.isEmpty());
    // Dozens of refused calls, one log line.
    QCOMPARE(RefusalLog::bridgeCalls(), before + 1);

    // Once the page of its own is in, its calls are answered again.
    holdPages(false);
    QVERIFY(waitFor([&] { return !invoked.isEmpty(); }));
    for (const auto& call : invoked) {
        QCOMPARE(call.at(2).toString(), QStringLiteral("ready"));
    }
}

// Destroys a view twice at an awkward moment: while its page load is pending and while its page
// floods the bridge with calls. Getting through without a crash is part of the test, along with
// the count of late signals.
void TestQCefView::viewGoesWhilePageIsBusy() {
    int lateSignals = 0;
    holdPages(true);
    {
        // Mid-load: the page's answer does not come while the view exists.
        auto view = std::make_unique<TestView>(QString());
        view->show();
        QSignalSpy loading(view.get(), &QCefView::loadingStateChanged);
        view->navigateToUrl(heldUrl());
        // Waits until the load has really started, so the signals that belong to the start are
        // over before the counting begins.
        QVERIFY(waitFor([&] { return !loading.isEmpty(); }));
        const auto late = [&] { ++lateSignals; };
        // The counter is connected just before the view is destroyed, so load signals raised
        // during the teardown are counted.
        connect(view.get(), &QCefView::loadEnd, qApp, late);
        connect(view.get(), &QCefView::loadError, qApp, late);
        connect(view.get(), &QCefView::loadingStateChanged, qApp, late);
        connect(view.get(), &QCefView::addressChanged, qApp, late);
        view.reset();
    }
    // Lets the server's worker finish its answer, although the view that asked for it no longer
    // exists.
    holdPages(false);
    {
        // A page of its own that calls without pause.
        auto view = std::make_unique<TestView>(QString());
        view->show();
        QSignalSpy invoked(view.get(), &QCefView::invokeMethod);
        view->navigateToUrl(localUrl("chatty.html"));
        // Several received calls show that the stream is running, so the view is destroyed with
        // more of them likely on the way.
        QVERIFY(waitFor([&] { return invoked.size() > 5; }));
        view.reset();
    }
    // Whatever the two destroyed views left in the event queue is handled now, while lateSignals
    // still exists.
    pause(300);
    QCOMPARE(lateSignals, 0);
}

// A page at rest costs no wake-ups of the channel's property timer, and what the channel
// carries is as before: events at once, property changes with their notify signal.
void TestQCefView::idleChannelSleepsAndStillDelivers() {
    auto view = openReady("bridge.html");
    QVERIFY(view);
    QObject* publisher = channelPublisher(view.get());
    QVERIFY(publisher);
    TimerEvents ticks;
    publisher->installEventFilter(&ticks);
    // The timer ticks at most once after the page's client reports itself idle (just after
    // "ready"), then stops; before, it ticked every 50 ms for as long as the page stayed.
    const auto quietFor = [&](int ms) {
        pause(300);
        ticks.count = 0;
        pause(ms);
        return ticks.count;
    };
    QVERIFY2(quietFor(1000) <= 1, qPrintable(QString::number(ticks.count) + " ticks at rest"));

    // An event goes out as it comes, and the page's answer comes back, with no tick between.
    QSignalSpy invoked(view.get(), &QCefView::invokeMethod);
    QCefEvent event(QStringLiteral("payload"));
    event.setArguments({QStringLiteral("at once")});
    QVERIFY(view->broadcastEvent(event));
    QVERIFY(waitFor([&] { return !invoked.isEmpty(); }));
    QCOMPARE(invoked.at(0).at(3).toList(), QVariantList{QStringLiteral("at once")});
    QVERIFY2(ticks.count <= 1, qPrintable(QString::number(ticks.count) + " ticks"));

    // A property change still reaches a channel client of the page, value and notify signal;
    // afterwards the channel is quiet again. (The new client takes the page's transport over.)
    QObject* bridge =
        view->findChild<QWebChannel*>()->registeredObjects().value(QCefBridge::channelObjectName());
    QVERIFY(bridge);
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QVERIFY(client.open(QIODevice::ReadOnly));
    // The channel is in the carrier's script world; the page's own world has none.
    const quint32 world = QWebEngineScript::ApplicationWorld;
    QCOMPARE(runJs(view.get(), QStringLiteral("typeof qt")).toString(),
             QStringLiteral("undefined"));
    runJs(view.get(),
          QString::fromUtf8(client.readAll()) + QStringLiteral(R"(
        window.renames = [];
        new QWebChannel(qt.webChannelTransport, function (channel) {
          window.probe = channel.objects['%1'];
          probe.objectNameChanged.connect(function (name) { renames.push(name); });
        });
        0)")
                                                    .arg(QCefBridge::channelObjectName()),
          world);
    QVERIFY(waitFor(
        [&] { return runJs(view.get(), QStringLiteral("!!window.probe"), world).toBool(); }));
    pause(300);
    bridge->setObjectName(QStringLiteral("first"));
    bridge->setObjectName(QStringLiteral("renamed"));
    QVERIFY(waitFor([&] {
        return runJs(view.get(), QStringLiteral("probe.objectName + ':' + renames.join(',')"),
                     world)
                   .toString() == QLatin1String("renamed:renamed");
    }));
    QVERIFY2(quietFor(1000) <= 1, qPrintable(QString::number(ticks.count) + " ticks at rest"));
    bridge->setObjectName(QStringLiteral("again"));
    QVERIFY(waitFor([&] {
        return runJs(view.get(), QStringLiteral("probe.objectName + ':' + renames.join(',')"),
                     world)
                   .toString() == QLatin1String("again:renamed,again");
    }));
}

void TestQCefView::hiddenViewLetsTheFrameClockStop_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("a stack of pages switches to another") << "stack";
    QTest::newRow("the window is hidden") << "window";
    QTest::newRow("a failed load, the stack switches") << "failed";
}

// A view hidden while its page draws leaves the engine's compositor with nothing to draw: its
// frame clock stops, instead of waking the program sixty times a second until the view is shown
// again. It used to keep running whenever the view was hidden before it had shown the frame the
// engine had just handed it, which a busy computer makes likely; here the GUI thread is held up
// for a moment before the view is hidden, as a busy computer holds it.
void TestQCefView::hiddenViewLetsTheFrameClockStop() {
    QFETCH(QString, how);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
    probe.close();
    const auto busy = [] { QThread::msleep(200); };
    for (int round = 0; round < 3; ++round) {
        QStackedWidget window;
        window.resize(1600, 900);
        auto* view = new TestView(QString(), &window);
        window.addWidget(view);
        window.addWidget(new QWidget(&window));
        window.show();
        if (how == QLatin1String("failed")) {
            // As the web window does: the error page that replaces the load is not for the
            // user, whose view switches to another page at once.
            QSignalSpy failed(view, &QCefView::loadError);
            connect(view, &QCefView::loadError, &window, [&window, busy] {
                busy();
                window.setCurrentIndex(1);
            });
            view->navigateToUrl(closed);
            QVERIFY(waitFor([&] { return !failed.isEmpty(); }));
        } else {
            QSignalSpy ended(view, &QCefView::loadEnd);
            view->navigateToUrl(localUrl("animated.html"));
            QVERIFY(waitFor([&] { return !ended.isEmpty(); }));
            pause(600);  // drawing
            busy();
            if (how == QLatin1String("stack")) {
                window.setCurrentIndex(1);
            } else {
                window.hide();
            }
        }
        if (compositorWakeUps() < 0) {
            QSKIP("the engine runs no display compositor thread in this process");
        }
        auto* flusher = view->findChild<QCefHiddenFrameFlusher*>();
        QVERIFY(flusher);
        QVERIFY2(flusher->watchedCount() > 0, "the engine's widget in the view was not found");
        pause(500);  // the frames under way land
        const qint64 before = compositorWakeUps();
        pause(1000);
        const qint64 woke = compositorWakeUps() - before;
        QVERIFY2(woke < 15, qPrintable(QStringLiteral("view %1: the compositor woke %2 times in "
                                                      "a second with the view hidden")
                                           .arg(round)
                                           .arg(woke)));
    }
}

// The shared browser fixture starts the tests in place of the QTEST_MAIN macro, and its result
// becomes the exit code.
int main(int argc, char** argv) {
    return fixtures::runBrowserTest<TestQCefView>(argc, argv);
}

#include "test_qcef_view.moc"
