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
#include "kits/qcefview/qcefhiddenframeflusher.h"
#include "kits/qcefview/qcefpage.h"

namespace {

// The engine reports a failed load without its network error; these are Chromium's codes for
// "aborted" (a stop, or a navigation that turned into a download) and "failed".
constexpr int kErrorAborted = -3;
constexpr int kErrorFailed = -2;

// Events kept for a page whose bridge is still connecting; a page that never connects must not
// make them grow without end.
constexpr int kMaxPendingEvents = 256;

// Documents remembered for their late calls: the one on show and the few before it.
constexpr int kRememberedDocuments = 8;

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
    new QCefHiddenFrameFlusher(view_);  // owned by the view
    layout->addWidget(view_);
    page_ = new QCefPage(kitProfile(), view_);
    view_->setPage(page_);
    page_->setBackgroundColor(setting ? setting->backgroundColor() : QColor(Qt::white));

    QCefBridge::Handlers handlers;
    handlers.open = [this](const QString& documentId, const QString& address, bool fetched) {
        return openDocument(documentId, address, fetched);
    };
    handlers.callAllowed = [this](const QString& documentId) { return callAllowed(documentId); };
    handlers.invoke = [this](const QString& method, const QVariantList& arguments) {
        emit invokeMethod(browser_id_, mainFrameId(), method, arguments);
    };
    handlers.query = [this](qint64 id, const QString& request, bool persistent) {
        emit cefQueryRequest(browser_id_, mainFrameId(), QCefQuery(id, request, persistent));
    };
    handlers.cancelQuery = [](qint64) {};  // no query is ever held open by the program
    handlers.attached = [this](const QString& documentId) {
        if (!current_refused_ && !documents_.isEmpty() && documents_.last().id == documentId) {
            bridgeAttached();
        }
    };
    bridge_ = std::make_unique<QCefBridge>(std::move(handlers));

    channel_ = new QWebChannel(page_);
    new QCefChannelIdler(channel_);  // owned by the channel
    channel_->registerObject(QCefBridge::channelObjectName(), bridge_.get());
    // Out of the page's script world: only the carrier sees the channel.
    page_->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);

    QWebEngineScript carrier;
    carrier.setName(QStringLiteral("qcefview-carrier"));
    carrier.setInjectionPoint(QWebEngineScript::DocumentCreation);
    carrier.setWorldId(QWebEngineScript::ApplicationWorld);
    carrier.setRunsOnSubFrames(false);
    carrier.setSourceCode(QCefBridgeScript::carrierSource(QCefBridge::channelObjectName()));
    page_->scripts().insert(carrier);
    QWebEngineScript script;
    script.setName(QStringLiteral("qcefview-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QCefBridgeScript::pageSource(bridgeObjectName()));
    page_->scripts().insert(script);

    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        // A new document is coming: until its channel connects, events wait. Moves inside the
        // document (anchors, history state) start no load.
        attached_before_load_ = bridge_attached_;
        bridge_attached_ = false;
        opened_since_load_start_ = false;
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
    if (bridge_attached_) {
        if (!documentMayUseBridge()) {
            return false;
        }
        bridge_->sendEvent(event.eventName(), event.arguments());
        return true;
    }
    // Until the page's bridge connects, the page being loaded counts: the engine reports its
    // address only once it has committed it. Waiting events go out only to an allowed document
    // once it has connected. A refused document still shown meanwhile gets nothing, and is told
    // so.
    // Once a document of the load has opened, it decides, wherever the program sent the view:
    // the page may have moved on by itself.
    const QUrl shown = page_->url();
    const bool shownRefused =
        !shown.isEmpty() && (current_refused_ || !QCefBridgeOrigins::instance().isAllowed(shown));
    const bool loadingAllowed = opened_since_load_start_
                                    ? !current_refused_
                                    : QCefBridgeOrigins::instance().isAllowed(navigating_to_);
    if (shownRefused || !loadingAllowed) {
        return false;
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
    if (current_refused_) {
        return;
    }
    bridge_attached_ = true;
    const QList<QCefEvent> pending = std::move(pending_events_);
    pending_events_.clear();
    for (const QCefEvent& event : pending) {
        if (documentMayUseBridge()) {
            bridge_->sendEvent(event.eventName(), event.arguments());
        }
    }
}

void QCefView::setAllowDrag(bool allow) {
    allow_drag_ = allow;
    view_->setAcceptDrops(allow);
}

bool QCefView::documentMayUseBridge() const {
    // The address may have moved within the document's origin since it was made; that changes
    // nothing. Another origin's address is another document, still to be opened.
    return !documents_.isEmpty() && !current_refused_ &&
           QCefBridgeOrigins::instance().isOriginAllowed(page_->url());
}

bool QCefView::openDocument(const QString& documentId, const QString& address, bool fetched) {
    const QCefBridgeOrigins& origins = QCefBridgeOrigins::instance();
    const QUrl url(address);
    Document document;
    document.id = documentId;
    document.origin = QCefBridgeOrigins::originOf(url);
    if (document.origin.isEmpty()) {
        document.origin = url.scheme() + QLatin1Char(':');
    }
    if (origins.isRefusedAddress(url)) {
        refused_page_seen_ = true;
        document.refusedWhy = QStringLiteral("a page under a refused address");
    } else if (!origins.isAllowed(url)) {
        document.refusedWhy = QStringLiteral("an origin not allowed");
    } else if (!fetched && (refused_page_seen_ || page_->refusedNavigationSeen())) {
        // Made in place by a script of the page before it, which may have been the refused
        // page with its address changed.
        document.refusedWhy = QStringLiteral("a page made by a script after a refused page");
    }
    // A document that is opened replaces the one before: what that one had connected is gone.
    bridge_attached_ = false;
    attached_before_load_ = false;
    current_refused_ = !document.refusedWhy.isEmpty();
    opened_since_load_start_ = true;
    page_->setDocumentRefused(current_refused_);
    documents_.append(document);
    while (documents_.size() > kRememberedDocuments) {
        documents_.removeFirst();
    }
    return !current_refused_;
}

bool QCefView::callAllowed(const QString& documentId) {
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
        if (it->id != documentId) {
            continue;
        }
        if (it->refusedWhy.isEmpty()) {
            // The document may be gone already: its late calls go only while a page of an
            // allowed origin is shown.
            return QCefBridgeOrigins::instance().isOriginAllowed(page_->url());
        }
        // Once per document: a page may call in a loop, and each line would go to the log file.
        if (!it->refusalLogged) {
            it->refusalLogged = true;
            qWarning().noquote() << "QCefView: bridge call refused from" << it->origin
                                 << QStringLiteral("(%1)").arg(it->refusedWhy);
        }
        return false;
    }
    return false;  // not a document of this view, or one long gone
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
    if (!downloadAllowed()) {
        item->cancel();
        return;
    }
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

bool QCefView::downloadAllowed() const {
    const QCefBridgeOrigins& origins = QCefBridgeOrigins::instance();
    // The document on show started it: a link, a script, or a navigation of its own that turned
    // into a download (a navigation keeps the document until it commits). A view that shows
    // nothing yet downloads what the program or one of its pages sent it to.
    // (Only the program and the pages allowed the bridge open views or send them anywhere.)
    const QUrl shown = page_->url();
    if (shown.isEmpty() || (!current_refused_ && origins.isAllowed(shown))) {
        return true;
    }
    const QString origin = QCefBridgeOrigins::originOf(shown);
    qWarning().noquote() << "QCefView: download refused from"
                         << (origin.isEmpty() ? shown.scheme() + QLatin1Char(':') : origin)
                         << "(a page that may not use the bridge)";
    return false;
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
    if (aborted && attached_before_load_ && !bridge_attached_ && !current_refused_) {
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
