#include "kits/qcefview/qcefview.h"

#include <atomic>

#include <QDebug>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadItem>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "kits/qcefview/qcefbridge.h"
#include "kits/qcefview/qcefbridgeorigins.h"
#include "kits/qcefview/qcefbridgescript.h"
#include "kits/qcefview/qcefchannelidler.h"
#include "kits/qcefview/qcefcontext.h"
#include "kits/qcefview/qcefpage.h"

namespace {

// The engine reports a failed load without its network error; these are Chromium's codes for
// "aborted" (a stop, or a navigation that turned into a download) and "failed".
constexpr int kErrorAborted = -3;
constexpr int kErrorFailed = -2;

// Events kept for a page whose bridge is still connecting; a page that never connects must not
// make them grow without end.
constexpr int kMaxPendingEvents = 256;

std::atomic<int> g_next_browser_id{1};

QWebEngineProfile* kitProfile() {
    return QCefContext::instance() ? QCefContext::instance()->profile()
                                   : QWebEngineProfile::defaultProfile();
}

QString bridgeObjectName() {
    return QCefContext::instance() ? QCefContext::instance()->config().bridgeObjectName()
                                   : QCefConfig().bridgeObjectName();
}

QCefView::OpenDisposition dispositionOf(int windowType) {
    switch (static_cast<QWebEnginePage::WebWindowType>(windowType)) {
        case QWebEnginePage::WebBrowserTab:
            return QCefView::OpenDisposition::NewForegroundTab;
        case QWebEnginePage::WebBrowserBackgroundTab:
            return QCefView::OpenDisposition::NewBackgroundTab;
        case QWebEnginePage::WebDialog:
            return QCefView::OpenDisposition::NewPopup;
        case QWebEnginePage::WebBrowserWindow:
            return QCefView::OpenDisposition::NewWindow;
    }
    return QCefView::OpenDisposition::Unknown;
}

}  // namespace

QString QCefView::mainFrameId() {
    return QStringLiteral("main");
}

QCefView::QCefView(const QString& url, const QCefSetting* setting, QWidget* parent)
    : QWidget(parent), browser_id_(g_next_browser_id++) {
    qRegisterMetaType<QCefQuery>();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    layout->addWidget(view_);
    page_ = new QCefPage(kitProfile(), view_);
    view_->setPage(page_);
    page_->setBackgroundColor(setting ? setting->backgroundColor() : QColor(Qt::white));

    QCefBridge::Handlers handlers;
    handlers.callAllowed = [this] { return callAllowed(); };
    handlers.invoke = [this](const QString& method, const QVariantList& arguments) {
        emit invokeMethod(browser_id_, mainFrameId(), method, arguments);
    };
    handlers.query = [this](qint64 id, const QString& request, bool persistent) {
        emit cefQueryRequest(browser_id_, mainFrameId(), QCefQuery(id, request, persistent));
    };
    handlers.cancelQuery = [](qint64) {};  // no query is ever held open by the program
    handlers.attached = [this] { bridgeAttached(); };
    bridge_ = std::make_unique<QCefBridge>(std::move(handlers));

    channel_ = new QWebChannel(page_);
    new QCefChannelIdler(channel_);  // owned by the channel
    channel_->registerObject(QCefBridge::channelObjectName(), bridge_.get());
    page_->setWebChannel(channel_);

    QWebEngineScript script;
    script.setName(QStringLiteral("qcefview-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(
        QCefBridgeScript::source(bridgeObjectName(), QCefBridge::channelObjectName()));
    page_->scripts().insert(script);

    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        // A new document is coming: until its channel connects, events wait. Moves inside the
        // document (anchors, history state) start no load.
        attached_before_load_ = bridge_attached_;
        bridge_attached_ = false;
        stop_requested_ = false;
        download_started_ = false;
        emitLoadingState(true);
    });
    connect(page_, &QWebEnginePage::loadFinished, this, &QCefView::handleLoadFinished);
    connect(page_, &QWebEnginePage::urlChanged, this,
            [this](const QUrl& u) { emit addressChanged(mainFrameId(), u.toString()); });
    connect(page_, &QWebEnginePage::titleChanged, this, &QCefView::titleChanged);
    connect(page_, &QCefPage::newWindowRequested, this,
            [this](const QUrl& u, QWebEnginePage::WebWindowType type) {
                handleNewWindow(u, static_cast<int>(type));
            });
    connect(page_->profile(), &QWebEngineProfile::downloadRequested, this,
            &QCefView::handleDownload);

    if (!url.isEmpty()) {
        navigateToUrl(url);
    }
}

QCefView::~QCefView() {
    // The channel goes with the page; take the bridge off it before the bridge goes.
    if (channel_) {
        channel_->deregisterObject(bridge_.get());
    }
}

void QCefView::navigateToUrl(const QString& url) {
    navigating_to_ = QUrl(url);
    page_->load(navigating_to_);
}

void QCefView::browserStopLoad() {
    stop_requested_ = true;
    page_->triggerAction(QWebEnginePage::Stop);
}

bool QCefView::broadcastEvent(const QCefEvent& event) {
    // Until the page's bridge connects, the page being loaded counts: the engine reports its
    // address only once it has committed it. Waiting events go out only to an allowed page.
    // A foreign document still shown meanwhile gets nothing, and is told so.
    const QUrl shown = page_->url();
    const bool mayWait = !bridge_attached_ &&
                         (shown.isEmpty() || QCefBridgeOrigins::instance().isAllowed(shown)) &&
                         QCefBridgeOrigins::instance().isAllowed(navigating_to_);
    if (!pageMayUseBridge() && !mayWait) {
        return false;
    }
    if (bridge_attached_) {
        bridge_->sendEvent(event.eventName(), event.arguments());
        return true;
    }
    if (pending_events_.size() >= kMaxPendingEvents) {
        qWarning() << "QCefView: the page's bridge is not connected; event not sent:"
                   << event.eventName();
        return false;
    }
    pending_events_.append(event);
    return true;
}

void QCefView::bridgeAttached() {
    bridge_attached_ = true;
    const QList<QCefEvent> pending = std::move(pending_events_);
    pending_events_.clear();
    for (const QCefEvent& event : pending) {
        if (pageMayUseBridge()) {
            bridge_->sendEvent(event.eventName(), event.arguments());
        }
    }
}

void QCefView::setAllowDrag(bool allow) {
    allow_drag_ = allow;
    view_->setAcceptDrops(allow);
}

bool QCefView::pageMayUseBridge() const {
    return QCefBridgeOrigins::instance().isAllowed(page_->url());
}

bool QCefView::callAllowed() {
    if (pageMayUseBridge()) {
        return true;
    }
    // Once per address: a page may call in a loop, and each line would go to the log file.
    if (page_->url() != refused_url_) {
        refused_url_ = page_->url();
        const QString origin = QCefBridgeOrigins::originOf(refused_url_);
        qWarning().noquote() << "QCefView: bridge call refused from"
                             << (origin.isEmpty() ? refused_url_.scheme() + QLatin1Char(':')
                                                  : origin);
    }
    return false;
}

bool QCefView::onNewPopup(const QString& sourceFrameId, const QString& url, const QString& name,
                          OpenDisposition disposition, QRect& rect, QCefSetting& settings,
                          bool& disableJavascriptAccess) {
    Q_UNUSED(sourceFrameId);
    Q_UNUSED(url);
    Q_UNUSED(name);
    Q_UNUSED(disposition);
    Q_UNUSED(rect);
    Q_UNUSED(settings);
    Q_UNUSED(disableJavascriptAccess);
    return false;
}

QCefView* QCefView::onNewBrowser(const QString& sourceFrameId, const QString& url,
                                 const QString& name, OpenDisposition disposition, QRect& rect,
                                 QCefSetting& settings) {
    Q_UNUSED(sourceFrameId);
    Q_UNUSED(url);
    Q_UNUSED(name);
    Q_UNUSED(disposition);
    Q_UNUSED(rect);
    Q_UNUSED(settings);
    return nullptr;
}

void QCefView::onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                                 const QString& suggestedName) {
    Q_UNUSED(suggestedName);
    item->cancel();
}

void QCefView::onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item) {
    Q_UNUSED(item);
}

void QCefView::handleNewWindow(const QUrl& url, int windowType) {
    const QString address = url.toString();
    const OpenDisposition disposition = dispositionOf(windowType);
    QRect rect;
    QCefSetting settings;
    bool disableJavascriptAccess = false;
    if (onNewPopup(mainFrameId(), address, QString(), disposition, rect, settings,
                   disableJavascriptAccess)) {
        return;
    }
    if (QCefView* host =
            onNewBrowser(mainFrameId(), address, QString(), disposition, rect, settings)) {
        host->navigateToUrl(address);
    }
}

void QCefView::handleDownload(QWebEngineDownloadItem* item) {
    if (!item || item->page() != page_ ||
        item->state() != QWebEngineDownloadItem::DownloadRequested) {
        return;
    }
    download_started_ = true;
    auto shared = QSharedPointer<QCefDownloadItem>::create(item);
    onNewDownloadItem(shared, item->downloadFileName());
    if (item->state() == QWebEngineDownloadItem::DownloadRequested) {
        // Not taken up by the hook: the engine would drop it when this returns anyway.
        item->cancel();
    }
    shared->remember();
    if (item->state() != QWebEngineDownloadItem::DownloadInProgress) {
        onUpdateDownloadItem(shared);
        return;
    }
    const quint32 id = item->id();
    downloads_.insert(id, shared);
    auto update = [this, id] {
        const auto it = downloads_.constFind(id);
        if (it == downloads_.constEnd()) {
            return;
        }
        const QSharedPointer<QCefDownloadItem> current = it.value();
        current->remember();
        if (current->isComplete() || current->isCanceled()) {
            downloads_.remove(id);
        }
        onUpdateDownloadItem(current);
    };
    connect(item, &QWebEngineDownloadItem::downloadProgress, this, update);
    connect(item, &QWebEngineDownloadItem::stateChanged, this, update);
}

void QCefView::handleLoadFinished(bool ok) {
    emitLoadingState(false);
    if (ok) {
        emit loadEnd(browser_id_, mainFrameId(), true, 200);
        return;
    }
    QUrl failed = page_->lastNavigationUrl();
    if (failed.isEmpty()) {
        failed = page_->requestedUrl();
    }
    // A page that failed to load is replaced by an error page under its address; a navigation
    // that never got that far (stopped, or turned into a download, which the engine reports
    // only after the load) leaves the former address in place.
    const bool aborted = stop_requested_ || download_started_ || page_->url() != failed;
    if (aborted && attached_before_load_ && !bridge_attached_) {
        // The former document stayed, with its channel.
        bridgeAttached();
    }
    emit loadError(browser_id_, mainFrameId(), true, aborted ? kErrorAborted : kErrorFailed,
                   aborted ? QStringLiteral("net::ERR_ABORTED") : QStringLiteral("net::ERR_FAILED"),
                   failed.toString());
}

void QCefView::emitLoadingState(bool loading) {
    QWebEngineHistory* history = page_->history();
    emit loadingStateChanged(browser_id_, loading, history->canGoBack(), history->canGoForward());
}
