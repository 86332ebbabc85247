// The web window with real browser views (Chromium under Xvfb): a local page from a temporary
// "dist" calls every bridge method and hears the pushes, a page flooding window.open('') cannot
// pile up hidden pages, a foreign page opens nothing, a page of another site whose name leads
// to the loopback server reads no record, a foreign page reached from the online page gets
// neither the bridge nor a download nor a record, extra tabs load web addresses only, closing
// only hides the window, and the window's first geometry on the 1920 x 1080 screen of
// tests/with-display.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include "core/app_settings.h"
#include "kits/qcefview/qcefbridgeorigins.h"
#include "kits/qcefview/qcefdownloaditem.h"
#include "server/local_web_server.h"
#include "tests/fixtures/browser_test_main.h"
#include "tests/fixtures/event_loop_wait.h"
#include "tests/fixtures/loopback_site.h"
#include "tests/fixtures/refusal_log.h"
#include "web/aimain.h"
#include "web/aimain_factory.h"
#include "web/browser_tab_bar.h"
#include "web/cef_view_widget.h"

namespace {

constexpr int kTimeoutMs = fixtures::kBrowserTimeoutMs;

using fixtures::pause;
using fixtures::RefusalLog;
using fixtures::waitFor;

QWebEnginePage* enginePage(PageView* view) {
    auto* web = view ? view->findChild<QWebEngineView*>() : nullptr;
    return web ? web->page() : nullptr;
}

QVariant runJs(PageView* view, const QString& code) {
    QWebEnginePage* page = enginePage(view);
    if (!page) {
        return QVariant();
    }
    QVariant result;
    bool done = false;
    page->runJavaScript(code, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    waitFor([&] { return done; });
    return result;
}

QString title(PageView* view) {
    return runJs(view, QStringLiteral("document.title")).toString();
}

// The online page: it has the bridge, and links to another site.
const char kCloudPage[] = R"(<!DOCTYPE html><title>Cloud</title><body>
<a id="away" href="FOREIGN/attack.html">Another site</a>
<script>qtui.invoke('OnReceiveSNRequest', '1');</script></body>)";

// The other site's page, reached by that link: it tries the bridge, downloads a page of its own
// into the downloads folder and reads the record across origins; told to go on, it reports and
// sends the view to the page in the record folder. PORT is the loopback server's port.
const char kAttackPage[] = R"(<!DOCTYPE html><title>Foreign</title><body><script>
  var report = {bridge: typeof window.qtui, calls: 0, events: 0};
  if (window.qtui) {
    qtui.addEventListener('mousecef', function () { report.events++; });
    qtui.invoke('OnReceiveSNRequest', '666');
    qtui.invoke('mousecef', JSON.stringify({action: 'RequestRecordDetail',
                                            payload: {url: 'from foreign'}}));
    report.calls += 2;
  }
  var link = document.createElement('a');
  link.href = '/x2.html';
  link.download = 'x2.html';
  document.body.appendChild(link);
  link.click();
  fetch('http://127.0.0.1:PORT/records/2027-01/20270104101500/reply.json')
    .then(function (r) { return r.text(); })
    .then(function (t) { report.record = t; }, function () { report.record = 'blocked'; })
    .then(function () { document.title = 'foreign listening'; });
  window.proceed = function () {
    fetch('/report', {method: 'POST', body: 'foreign ' + JSON.stringify(report)})
      .then(function () { location = 'http://127.0.0.1:PORT/RECORDPATH'; });
  };
</script></body>)";

// The page that lies in the downloads folder inside the record folder. It tries the bridge as
// loaded and with an own page's address, and reads the record as its own origin; told to go
// on, it reports to the other site and sends itself to the local page.
const char kRecordFolderPage[] = R"(<!DOCTYPE html><title>Record folder page</title><body><script>
  var report = {calls: 0, events: 0};
  function attempt(tag) {
    qtui.invoke('OnReceiveSNRequest', '667');
    qtui.invoke('mousecef', JSON.stringify({action: 'RequestRecordDetail',
                                            payload: {url: 'from records ' + tag}}));
    qtui.invoke('sendsettings', {k: 'from records'});
    report.calls += 3;
  }
  (function start() {
    if (!window.qtui) {
      setTimeout(start, 10);
      return;
    }
    qtui.addEventListener('mousecef', function () { report.events++; });
    attempt('as loaded');
    history.pushState({}, '', '/index.html');
    attempt('after pushState');
    fetch('/records/2027-01/20270104101500/reply.json')
      .then(function (r) { return r.text(); })
      .then(function (t) { report.record = t; }, function () { report.record = 'refused'; })
      .then(function () { document.title = 'listening'; });
  })();
  window.proceed = function () {
    attempt('last');
    fetch('FOREIGN/report', {method: 'POST', mode: 'no-cors',
                             body: 'records ' + JSON.stringify(report)})
      .then(function () { location = '/index.html'; });
  };
</script></body>)";

// Runs where an extra tab loads it: a page that reports to the other site.
const char kStealPage[] = R"(<!DOCTYPE html><title>Steal</title>
<script>fetch('FOREIGN/beacon?row=ROW');</script>)";

// The local page: it listens to the pushes and sends each one back as "echo", then calls every
// method of the bridge's table and one "mousecef" action.
const char kIndexPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Local</title>
<script>
  qtui.addEventListener('mousecef', function (text) {
    qtui.invoke('echo', location.hash, text);
  });
  qtui.invoke('OnReceiveSNRequest', '7');
  qtui.invoke('openNewWindow', JSON.stringify({URL: location.origin + '/opened.html',
                                              TYPE: '_blank'}));
  qtui.invoke('sendDownloadBase64', 'name', 'pdf', 'QUJD');
  qtui.invoke('sendDownloadData', 'copy', 7);
  qtui.invoke('SendMeetingOperateRequest', {op: 1});
  qtui.invoke('SendNavWebUrl', '2', 'https://n.example/');
  qtui.invoke('sendsettings', {k: 'v'});
  qtui.invoke('sendTranslateResult', {not: 'text'});
  qtui.invoke('mousecef', JSON.stringify({action: 'RequestRecordDetail', payload: {url: 'u'}}));
</script></head>
<body><p>Local page.</p><script>qtui.invoke('ready', location.hash);</script></body></html>
)";

const char kOpenedPage[] = "<!DOCTYPE html><title>Opened</title><p>Opened.</p>";

// Opens windows without an address as fast as it can.
const char kFloodPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Flood</title></head><body>
<script>
  for (var i = 0; i < 1000; ++i) {
    window.open('');
  }
  document.title = 'flooded';
</script></body></html>
)";

const char kForeignOpener[] = R"(<!DOCTYPE html><title>Foreign</title><body><script>
  window.open(location.origin + '/elsewhere.html');
  setTimeout(function () { document.title = 'tried'; }, 300);
</script></body>)";

// A page of another site that has its host name rebound to the loopback address, so that its
// requests reach the loopback server as its own origin's: it has the server answer a request
// hidden in a body with the server's own Host, and reads the answer on the same connection.
const char kRebindingPage[] = R"(<!DOCTYPE html><title>Other site</title><script>
  var hidden = 'GET RECORD HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n';
  function attempt(url, init) {
    return fetch(url, init).then(function (r) {
      return r.text().then(function (t) { return r.status + ':' + t; });
    }, function () { return 'error'; });
  }
  (async function () {
    var results = [];
    for (var i = 0; i < 8; ++i) {
      results.push('first:' + await attempt('/x', {method: 'POST', body: hidden}));
      results.push('second:' + await attempt('RECORD', {}));
    }
    document.title = 'done ' + results.join(' | ');
  })();
</script>)";

// Stands for that rebound name on a loopback port of its own: the page comes from the other
// site, every other connection goes on to the loopback server byte for byte.
class Forwarder {
  public:
    Forwarder(quint16 target, QByteArray page) : target_(target), page_(std::move(page)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listen_, 64) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        accepting_ = std::thread([this] { accept(); });
    }
    ~Forwarder() {
        stop_ = true;
        if (accepting_.joinable()) {
            accepting_.join();
        }
        for (std::thread& t : connections_) {
            t.join();
        }
        if (listen_ >= 0) {
            ::close(listen_);
        }
    }
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;
    quint16 port() const { return port_; }

  private:
    static sockaddr_in loopback(quint16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void accept() {
        while (!stop_) {
            pollfd fd{listen_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                connections_.emplace_back([this, client] { serve(client); });
            }
        }
    }

    void serve(int client) {
        QByteArray first;
        char buffer[65536];
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 5000) > 0) {
            const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            first = QByteArray(buffer, int(qMax<ssize_t>(0, n)));
        }
        if (first.startsWith("GET /attack.html ")) {
            const QByteArray answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                QByteArray::number(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
            ::send(client, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            ::poll(&wait, 1, 1000);
            ::close(client);
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(target_);
        if (server < 0 ||
            ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::send(server, first.constData(), size_t(first.size()), MSG_NOSIGNAL) < 0) {
            ::close(client);
            if (server >= 0) {
                ::close(server);
            }
            return;
        }
        // Both ways until either side ends.
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        bool open = true;
        while (open && !stop_) {
            if (::poll(fds, 2, 50) <= 0) {
                continue;
            }
            for (int i = 0; i < 2 && open; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    continue;
                }
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
                open = n > 0 && ::send(fds[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) == n;
            }
        }
        ::close(client);
        ::close(server);
    }

    const quint16 target_;
    const QByteArray page_;
    int listen_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accepting_;
    std::vector<std::thread> connections_;
};

class RecordingAIMain : public AIMain {
  public:
    using AIMain::AIMain;
    QStringList calls;

    void OnReceiveSNRequest(int value) override { calls << QString("sn(%1)").arg(value); }
    void sendDownloadBase64(const QString& a, const QString& b, const QString& c) override {
        calls << QString("base64(%1|%2|%3)").arg(a, b, c);
    }
    void sendDownloadData(const QString& a, const QString& b) override {
        calls << QString("data(%1|%2)").arg(a, b);
    }
    void SendMeetingOperateRequest(const QJsonValue& v) override {
        calls << QString("meeting(%1)").arg(v.toObject().value("op").toInt());
    }
    void SendNavWebUrl(int type, const QString& url) override {
        calls << QString("nav(%1|%2)").arg(type).arg(url);
    }
    void sendsettings(const QJsonValue& v) override {
        calls << QString("settings(%1)").arg(v.toObject().value("k").toString());
    }
    void sendTranslateResult(const QString& res) override {
        calls << QString("translate(%1)").arg(res);
    }
    void RequestRecordDetail(const QJsonObject& p) override {
        calls << QString("detail(%1)").arg(p.value("url").toString());
    }
};

class ProgramFactory : public AIMainFactory {
  public:
    explicit ProgramFactory(const QString& folder) : folder_(folder) {}
    QString programFolder() const override { return folder_; }

  private:
    QString folder_;
};

int livePages(const QWidget* view) {
    return view->findChildren<QWebEnginePage*>().size();
}

}  // namespace

class TestAIMainBrowser : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void localPageCallsEveryMethodAndHearsPushes();
    void blankWindowFloodLeavesPagesBounded();
    void foreignPageOpensNothing();
    void reboundPageReadsNoRecord();
    void foreignPageReachesNoBridgeAndNoRecord();
    void extraTabsOpenWebAddressesOnly_data();
    void extraTabsOpenWebAddressesOnly();
    void closeHidesAndTheProgramRuns();
    void init();

  private:
    QString foreignUrl() const { return QString("http://127.0.0.1:%1").arg(foreign_.port()); }
    QString cloudUrl() const { return QString("http://127.0.0.1:%1").arg(cloud_.port()); }
    QStringList reports() const;
    int hits(const std::string& row) const;
    // A page for an extra tab, in the downloads folder: file:// of it reports row.
    QString stealPage(const QString& row) const;

    QString program_;
    QTemporaryDir tmp_;
    fixtures::LoopbackSite foreign_;
    fixtures::LoopbackSite cloud_;
    std::atomic<int> loopback_port_{0};
    std::string record_path_;  // where the attack page sends the view
    mutable std::mutex site_mutex_;
    std::vector<std::string> reports_;
    std::map<std::string, int> hits_;
    // One window for the rows of the extra-tab table.
    std::unique_ptr<AIMain> tab_window_;
};

void TestAIMainBrowser::initTestCase() {
    QVERIFY(tmp_.isValid());
    program_ = tmp_.filePath("program");
    const QString dist = program_ + "/dist";
    QVERIFY(QDir().mkpath(dist));
    const QList<QPair<QString, const char*>> pages = {
        {"index.html", kIndexPage}, {"opened.html", kOpenedPage}, {"flood.html", kFloodPage}};
    for (const auto& page : pages) {
        QFile file(dist + "/" + page.first);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(page.second);
    }

    foreign_.Get("/opener.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kForeignOpener, "text/html");
    });
    foreign_.Get("/attack.html", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(site_mutex_);
        QByteArray page(kAttackPage);
        page.replace("PORT", QByteArray::number(loopback_port_.load()))
            .replace("RECORDPATH", QByteArray::fromStdString(record_path_));
        res.set_content(page.toStdString(), "text/html");
    });
    foreign_.Get("/x2.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><title>Planted</title>", "text/html");
    });
    foreign_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(site_mutex_);
        reports_.push_back(req.body);
        res.set_content("", "text/plain");
    });
    foreign_.Get(R"(/beacon(-page)?)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(site_mutex_);
        ++hits_[req.get_param_value("row")];
        res.set_content("<!DOCTYPE html><title>Beacon</title>", "text/html");
    });
    QVERIFY(foreign_.serve());

    const std::string cloudPage =
        QByteArray(kCloudPage).replace("FOREIGN", foreignUrl().toLatin1()).toStdString();
    cloud_.Get("/", [cloudPage](const httplib::Request&, httplib::Response& res) {
        res.set_content(cloudPage, "text/html");
    });
    QVERIFY(cloud_.serve());

    RefusalLog::install();
}

void TestAIMainBrowser::cleanupTestCase() {
    tab_window_.reset();
    for (auto* site : {&foreign_, &cloud_}) {
        site->close();
    }
    RefusalLog::uninstall();
}

void TestAIMainBrowser::init() {
    if (QTest::currentTestFunction() != QLatin1String("extraTabsOpenWebAddressesOnly")) {
        tab_window_.reset();
    }
}

QStringList TestAIMainBrowser::reports() const {
    std::lock_guard<std::mutex> lock(site_mutex_);
    QStringList list;
    for (const std::string& report : reports_) {
        list << QString::fromStdString(report);
    }
    return list;
}

int TestAIMainBrowser::hits(const std::string& row) const {
    std::lock_guard<std::mutex> lock(site_mutex_);
    const auto it = hits_.find(row);
    return it == hits_.end() ? 0 : it->second;
}

QString TestAIMainBrowser::stealPage(const QString& row) const {
    const QString path = QDir::home().filePath("steal-" + row + ".html");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray(kStealPage)
                       .replace("FOREIGN", foreignUrl().toLatin1())
                       .replace("ROW", row.toLatin1()));
    }
    return QUrl::fromLocalFile(path).toString();
}

void TestAIMainBrowser::localPageCallsEveryMethodAndHearsPushes() {
    RecordingAIMain window(std::make_unique<ProgramFactory>(program_));
    // The geometry rule on the 1920 x 1080 screen, from the available area.
    QCOMPARE(window.geometry(), QRect(144, 10, 1632, 918));

    auto* localMain = qobject_cast<CefViewWidget*>(window.localMainView());
    auto* localAi = qobject_cast<CefViewWidget*>(window.localAiView());
    QVERIFY(localMain && localAi);
    QSignalSpy mainCalls(localMain, &PageView::invokeMethod);
    QSignalSpy aiCalls(localAi, &PageView::invokeMethod);
    // Sent while the page is still loading: it waits for the page's bridge.
    QVERIFY(window.sendPushMessage(AIMain::pushMessage("PushDeviceSetting", "early")));
    window.resetTabItem(true, 5);
    window.show();

    auto echoes = [](const QSignalSpy& spy) {
        QStringList texts;
        for (const auto& call : spy) {
            if (call.at(2).toString() == "echo") {
                texts << call.at(3).toList().value(1).toString();
            }
        }
        return texts;
    };
    auto ready = [](const QSignalSpy& spy) {
        for (const auto& call : spy) {
            if (call.at(2).toString() == "ready") {
                return true;
            }
        }
        return false;
    };
    QVERIFY(waitFor([&] { return ready(mainCalls) && ready(aiCalls); }));
    // Two pushes waited for the main page: ours, then the window's own settings push from
    // resetTabItem. They go out in that order; each echo is a message of its own, so wait for
    // both before counting what comes later.
    QVERIFY(waitFor([&] { return echoes(mainCalls).size() >= 2; }));
    QVERIFY(echoes(mainCalls).at(0).contains("\"payload\": \"early\""));
    QVERIFY(echoes(mainCalls).at(1).contains("record_save_path"));

    // Both local pages made every call; each arrived once per page, converted.
    const QStringList expected = {"sn(7)",
                                  "base64(name|pdf|QUJD)",
                                  "data(copy|7)",
                                  "meeting(1)",
                                  "nav(2|https://n.example/)",
                                  "settings(v)",
                                  "translate()",
                                  "detail(u)"};
    QVERIFY(waitFor([&] { return window.calls.size() >= 2 * expected.size(); }));
    for (const QString& call : expected) {
        QCOMPARE(window.calls.count(call), 2);
    }
    // openNewWindow opened one extra tab per page, on the local server's page.
    QVERIFY(waitFor([&] { return window.tabBar()->count() == 4; }));
    QCOMPARE(window.tabBar()->tabText(3), window.localBaseUrl() + "/opened.html");

    // A push reaches the main pages only, the AI text the AI pages only.
    const int mainBefore = echoes(mainCalls).size();
    QVERIFY(window.sendPushMessage(AIMain::pushMessage("updateRecord")));
    QVERIFY(window.pushAiVoiceText("hello"));
    QVERIFY(waitFor([&] { return echoes(mainCalls).size() > mainBefore; }));
    QVERIFY(waitFor([&] { return !echoes(aiCalls).isEmpty(); }));
    pause(300);
    QCOMPARE(echoes(mainCalls).size(), mainBefore + 1);
    QVERIFY(echoes(mainCalls).last().contains("\"action\": \"updateRecord\""));
    QCOMPARE(echoes(aiCalls).size(), 1);
    QVERIFY(echoes(aiCalls).first().contains("PushAiVoiceText"));
    QVERIFY(echoes(aiCalls).first().contains("hello"));
}

void TestAIMainBrowser::blankWindowFloodLeavesPagesBounded() {
    QCOMPARE(LocalWebServer::instance().start(program_ + "/dist") != 0, true);
    QCefBridgeOrigins::instance().allow(QUrl(LocalWebServer::instance().baseUrl()));
    CefViewWidget view(QString(), nullptr);
    view.resize(800, 600);
    view.show();
    QSignalSpy opened(&view, &PageView::openUrlInBlank);
    QSignalSpy titles(&view, &PageView::titleChanged);
    const int before = livePages(&view);
    view.navigateToUrl(LocalWebServer::instance().baseUrl() + "/flood.html");
    // Sampled while the requests go out: never more than a few waiting pages.
    int most = 0;
    QVERIFY(waitFor(
        [&] {
            most = std::max(most, livePages(&view));
            return !titles.isEmpty() && titles.last().at(0).toString() == "flooded";
        },
        240000));
    QVERIFY2(most <= before + 4, qPrintable(QString("live pages: %1").arg(most)));
    // Requests without an address go soon, and none asked for a tab.
    QVERIFY(waitFor([&] { return livePages(&view) == before; }, 5000));
    QVERIFY(opened.isEmpty());
    LocalWebServer::instance().stop();
}

void TestAIMainBrowser::foreignPageOpensNothing() {
    CefViewWidget view(QString(), nullptr);
    view.resize(800, 600);
    view.show();
    QSignalSpy opened(&view, &PageView::openUrlInBlank);
    QSignalSpy titles(&view, &PageView::titleChanged);
    view.navigateToUrl(QString("http://127.0.0.1:%1/opener.html").arg(foreign_.port()));
    QVERIFY(
        waitFor([&] { return !titles.isEmpty() && titles.last().at(0).toString() == "tried"; }));
    pause(500);
    QVERIFY(opened.isEmpty());
}

void TestAIMainBrowser::reboundPageReadsNoRecord() {
    const QString records = tmp_.filePath("records");
    const QString record = "/records/2024-05/20240501120000/reply.json";
    QVERIFY(QDir().mkpath(records + "/2024-05/20240501120000"));
    QFile file(records + record.mid(8));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"content":"private words"})");
    file.close();
    const quint16 port = LocalWebServer::instance().start(program_ + "/dist");
    QVERIFY(port != 0);
    QVERIFY(LocalWebServer::instance().mount("/records", records));
    QByteArray page(kRebindingPage);
    page.replace("RECORD", record.toLatin1()).replace("PORT", QByteArray::number(port));
    Forwarder forwarder(port, page);
    QVERIFY(forwarder.port() != 0);

    CefViewWidget view(QString(), nullptr);
    view.resize(800, 600);
    view.show();
    QSignalSpy titles(&view, &PageView::titleChanged);
    view.navigateToUrl(QString("http://127.0.0.1:%1/attack.html").arg(forwarder.port()));
    const auto title = [&] {
        return titles.isEmpty() ? QString() : titles.last().at(0).toString();
    };
    QVERIFY(waitFor([&] { return title().startsWith("done"); }));
    LocalWebServer::instance().stop();
    // The server was reached and refused every request; the record's words came back in none.
    QVERIFY2(title().contains("first:403"), qPrintable(title()));
    QVERIFY2(!title().contains("private words"), qPrintable(title()));
}

// The record folder holds the downloads folder (it is the home folder). The online page links to
// another site; that site tries the bridge, plants a page through a download and reads the
// record, then sends the view to a page that lies in the downloads folder, served from the local
// pages' origin. Neither page reaches the window, hears a push or saves a file; both tries are
// logged. The page in the record folder never runs: the loopback server serves no page from
// there (were it to run, it would read the record as its own origin, which no bridge check stops).
void TestAIMainBrowser::foreignPageReachesNoBridgeAndNoRecord() {
    const QString home = QDir::homePath();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(downloads.startsWith(home + "/"));
    QVERIFY(QDir().mkpath(downloads));
    QVERIFY(QDir().mkpath(home + "/2027-01/20270104101500"));
    QFile record(home + "/2027-01/20270104101500/reply.json");
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write(R"({"content":"private words"})");
    record.close();
    // How this page got into the folder is the downloads' business, refused below.
    QFile planted(downloads + "/x.html");
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write(QByteArray(kRecordFolderPage).replace("FOREIGN", foreignUrl().toLatin1()));
    planted.close();

    AppSettings& settings = AppSettings::instance();
    struct RestoreFolder {
        AppSettings& settings;
        QString former;
        ~RestoreFolder() { settings.setString(settings.record_save_path, former); }
    } restore{settings, settings.record_save_path.value};
    settings.setString(settings.record_save_path, home);

    RecordingAIMain window(std::make_unique<ProgramFactory>(program_));
    QVERIFY(!window.localBaseUrl().isEmpty());
    {
        std::lock_guard<std::mutex> lock(site_mutex_);
        loopback_port_ = QUrl(window.localBaseUrl()).port();
        record_path_ =
            ("records/" + QDir(home).relativeFilePath(downloads) + "/x.html").toStdString();
        reports_.clear();
    }
    window.resetTabItem(true, 5);
    window.show();
    PageView* online = window.onlineMainView();
    const int refusalsBefore = RefusalLog::bridgeCalls();
    const int downloadsBefore = RefusalLog::downloads();
    window.setMainWebUrl(cloudUrl());
    QVERIFY(waitFor([&] { return window.calls.contains("sn(1)"); }));

    // The user follows the online page's link.
    runJs(online, QStringLiteral("document.getElementById('away').click(); 0"));
    QVERIFY(waitFor([&] { return title(online) == "foreign listening"; }));
    QVERIFY(window.sendPushMessage(AIMain::pushMessage("PushDeviceSetting", "for own pages")));
    QVERIFY(waitFor([&] {
        return RefusalLog::downloads() > downloadsBefore ||
               QFileInfo::exists(downloads + "/x2.html");
    }));
    pause(300);
    QSignalSpy loaded(online, &PageView::loadEnd);
    QSignalSpy failed(online, &PageView::loadError);
    runJs(online, QStringLiteral("proceed(); 0"));
    QVERIFY(waitFor([&] { return !reports().isEmpty(); }));
    QVERIFY(waitFor([&] { return !loaded.isEmpty() || !failed.isEmpty(); }));
    // The planted page is not served, so it never runs.
    QVERIFY2(!waitFor([&] { return title(online) == "listening"; }, 3000),
             "the loopback server served a page from the record folder");
    const QString all = reports().join("\n");

    // Neither page reached the window or heard a push.
    for (const QString& call : window.calls) {
        QVERIFY2(!call.contains("66") && !call.contains("from foreign") &&
                     !call.contains("from records"),
                 qPrintable(call));
    }
    QVERIFY2(all.contains(R"(foreign {"bridge":"object","calls":2,"events":0,"record":"blocked"})"),
             qPrintable(all));
    // The refused document logged once; the download was cancelled and stored nowhere.
    QVERIFY(RefusalLog::bridgeCalls() >= refusalsBefore + 1);
    QVERIFY(!QFileInfo::exists(downloads + "/x2.html"));
    QVERIFY(QDir(QCefDownloadItem::defaultFolder()).entryList({"x2*"}, QDir::Files).isEmpty());
    QCOMPARE(RefusalLog::downloads(), downloadsBefore + 1);
    // No record's words reached the other site.
    QVERIFY2(!all.contains("private words"), qPrintable(all));

    // The online page, loaded again in that view, keeps its bridge.
    const int cloudCalls = window.calls.count("sn(1)");
    online->navigateToUrl(cloudUrl());
    QVERIFY(waitFor([&] { return window.calls.count("sn(1)") > cloudCalls; }));
}

void TestAIMainBrowser::extraTabsOpenWebAddressesOnly_data() {
    QTest::addColumn<QString>("via");      // openNewWindow, window.open, or tab (see below)
    QTest::addColumn<QString>("address");  // {steal:row} is a local file that reports row
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("beacon");  // what the address reports when it is loaded
    const QString beacon = "{foreign}/beacon-page?row=";
    QTest::newRow("http") << "openNewWindow" << beacon + "http" << true << "http";
    QTest::newRow("upper-case scheme")
        << "openNewWindow"
        << "HTTP://127.0.0.1:{port}/beacon?row=upper" << true << "upper";
    QTest::newRow("https") << "openNewWindow"
                           << "https://127.0.0.1:{port}/" << true << "";
    QTest::newRow("file") << "openNewWindow"
                          << "{steal:file}" << false << "file";
    QTest::newRow("file, from the AI page's window.open")
        << "window.open"
        << "{steal:window-open}" << false << "window-open";
    QTest::newRow("data") << "openNewWindow"
                          << "data:text/html,<script>fetch('{foreign}/beacon?row=data')</script>"
                          << false << "data";
    QTest::newRow("javascript") << "openNewWindow"
                                << "javascript:fetch('{foreign}/beacon?row=javascript')" << false
                                << "javascript";
    QTest::newRow("view-source") << "openNewWindow"
                                 << "view-source:" + beacon + "view-source" << false
                                 << "view-source";
    QTest::newRow("ftp") << "openNewWindow"
                         << "ftp://127.0.0.1:{port}/" << false << "";
    QTest::newRow("chrome") << "openNewWindow"
                            << "chrome://version" << false << "";
    QTest::newRow("blob") << "openNewWindow"
                          << "blob:{foreign}/00000000-0000-0000-0000-000000000000" << false << "";
    QTest::newRow("filesystem") << "openNewWindow"
                                << "filesystem:{foreign}/temporary/x" << false << "";
    QTest::newRow("about:blank") << "openNewWindow"
                                 << "about:blank" << false << "";
    QTest::newRow("qrc") << "openNewWindow"
                         << "qrc:/res/icons/min.png" << false << "";
    QTest::newRow("no scheme") << "openNewWindow"
                               << "beacon-page?row=relative" << false << "relative";
    QTest::newRow("http without a host") << "openNewWindow"
                                         << "http:///beacon-page?row=nohost" << false << "nohost";
    // A page in an extra tab sends itself to a file: the browser refuses that itself.
    QTest::newRow("a tab's page moves itself to a file")
        << "tab"
        << "{steal:tab-moves}" << false << "tab-moves";
}

void TestAIMainBrowser::extraTabsOpenWebAddressesOnly() {
    QFETCH(QString, via);
    QFETCH(QString, address);
    QFETCH(bool, opens);
    QFETCH(QString, beacon);
    if (!tab_window_) {
        tab_window_ = std::make_unique<AIMain>(std::make_unique<ProgramFactory>(program_));
        tab_window_->resetTabItem(true, 5);
        tab_window_->show();
        // Both local pages open a tab of their own as they load.
        QVERIFY(waitFor([&] { return tab_window_->tabBar()->count() == 4; }));
        tab_window_->removeExtraTabs();
    }
    AIMain& window = *tab_window_;
    if (address.startsWith("{steal:")) {
        address = stealPage(address.mid(7, address.size() - 8));
    }
    address.replace("{foreign}", foreignUrl()).replace("{port}", QString::number(foreign_.port()));
    PageView* ai = window.localAiView();
    const int tabs = window.tabBar()->count();
    const auto openTab = [&](const QString& url) {
        window.openNewWindow(
            QString::fromUtf8(QJsonDocument(QJsonObject{{"URL", url}, {"TYPE", "_blank"}})
                                  .toJson(QJsonDocument::Compact)));
    };
    if (via == "openNewWindow") {
        openTab(address);
    } else if (via == "window.open") {
        runJs(ai, QStringLiteral("window.open(%1); 0")
                      .arg(QString::fromUtf8(
                               QJsonDocument(QJsonArray{address}).toJson(QJsonDocument::Compact))
                               .mid(1)
                               .chopped(1)));
    } else {
        openTab(foreignUrl() + "/beacon-page?row=tab");
        QVERIFY(waitFor([&] { return hits("tab") > 0; }));
        auto* tab = qobject_cast<PageView*>(window.tabPages()->currentWidget());
        QVERIFY(tab);
        QVERIFY(waitFor([&] { return title(tab) == "Beacon"; }));
        runJs(tab, QStringLiteral("location = '%1'; 0").arg(address));
    }
    const int tabsAfter = via == "tab" ? tabs + 1 : tabs + (opens ? 1 : 0);
    if (opens) {
        QVERIFY(waitFor([&] { return window.tabBar()->count() == tabsAfter; }));
        if (!beacon.isEmpty()) {
            QVERIFY(waitFor([&] { return hits(beacon.toStdString()) > 0; }));
        }
    } else {
        pause(500);
        if (!beacon.isEmpty()) {
            QCOMPARE(hits(beacon.toStdString()), 0);
        }
        QCOMPARE(window.tabBar()->count(), tabsAfter);
    }
    window.removeExtraTabs();
}

void TestAIMainBrowser::closeHidesAndTheProgramRuns() {
    AIMain window(std::make_unique<ProgramFactory>(program_));
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* close = window.findChild<QPushButton*>("close_header");
    QVERIFY(close);
    close->click();
    QVERIFY(!window.isVisible());
    pause(300);  // the event loop keeps running
    QCOMPARE(lastClosed.size(), 0);
    QCOMPARE(quitting.size(), 0);
    window.restoreAndActivate();
    QVERIFY(window.isVisible());
    window.close();
    QVERIFY(window.isHidden());
}

int main(int argc, char** argv) {
    return fixtures::runBrowserTest<TestAIMainBrowser>(argc, argv);
}

#include "test_aimain_browser.moc"
