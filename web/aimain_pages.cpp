// The web window's pages: the four views, which variant of each page shows (online or local),
// load and address handling, the title tabs for the linked mouse, and extra tabs for links.

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QUrl>

#include "core/app_settings.h"
#include "kits/qcefview/qcefbridgeorigins.h"
#include "kits/qcefview/qcefsetting.h"
#include "server/local_web_server.h"
#include "speech/record_list_manager.h"
#include "web/aimain.h"
#include "web/aimain_factory.h"
#include "web/browser_tab_bar.h"
#include "web/page_view.h"

namespace {

const char kLocalIndex[] = "/index.html";
const char kAiRoute[] = "#/ai-chat";
const char kRecordsMount[] = "/records";

// Extra tabs show web pages only: a page asking for a file, a script or a browser page of its
// own in a tab would get it loaded by the program, with none of the limits a page has.
bool opensInTab(const QString& url) {
    const QUrl address(url);
    const QString scheme = address.scheme();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !address.host().isEmpty()) {
        return true;
    }
    qWarning().noquote() << "extra tab refused: only http and https addresses open, not"
                         << (scheme.isEmpty() ? QStringLiteral("an address without a scheme")
                                              : scheme + QLatin1Char(':'));
    return false;
}

}  // namespace

PageView* AIMain::createPageView(const QString& url, const QCefSetting* setting, QWidget* parent) {
    return factory_->createView(url, setting, parent);
}

void AIMain::setupPages() {
    const QString dist = factory_->programFolder() + QStringLiteral("/dist");
    // The server runs without the local pages too: it serves the records.
    const quint16 port = LocalWebServer::instance().start(dist);
    local_base_url_ = port != 0 && QFileInfo(dist).isDir()
                          ? QStringLiteral("http://127.0.0.1:%1").arg(port)
                          : QString();
    if (!local_base_url_.isEmpty()) {
        QCefBridgeOrigins::instance().allow(QUrl(local_base_url_));
    }
    // Whatever lands in the record folder is served from the local pages' origin, but it is
    // not one of them.
    if (port != 0) {
        QCefBridgeOrigins::instance().refuseUnder(
            QUrl(LocalWebServer::instance().baseUrl() + QLatin1String(kRecordsMount)));
    }

    AppSettings& settings = AppSettings::instance();
    record_tip_ = settings.record_tip.value != 0;
    LocalWebServer::instance().mount(QLatin1String(kRecordsMount), settings.record_save_path.value);

    main_stack_ = new QStackedWidget(this);
    ai_stack_ = new QStackedWidget(this);
    QCefSetting setting;
    setting.setBackgroundColor(QColor(QStringLiteral("#FFFFFF")));

    // Without the loopback server there is no local page to load.
    const QString localMain =
        local_base_url_.isEmpty() ? QString() : local_base_url_ + QLatin1String(kLocalIndex);
    const QString localAi = localMain.isEmpty() ? QString() : localMain + QLatin1String(kAiRoute);
    online_main_view_ = createPageView(main_web_url_, &setting, main_stack_);
    local_main_view_ = createPageView(localMain, &setting, main_stack_);
    online_ai_view_ = createPageView(ai_web_url_, &setting, ai_stack_);
    local_ai_view_ = createPageView(localAi, &setting, ai_stack_);

    for (PageView* view : {online_main_view_, local_main_view_}) {
        connect(view, &PageView::loadEnd, this, &AIMain::onCefViewLoadEnd);
        connect(view, &PageView::loadError, this, &AIMain::onCefViewLoadError);
        connect(view, &PageView::loadingStateChanged, this, &AIMain::onCefLoadingStateChanged);
        connect(view, &PageView::addressChanged, this, &AIMain::onCefAddressChanged);
        connect(view, &PageView::invokeMethod, this, &AIMain::onCefInvokeMethod);
        connect(view, &PageView::cefQueryRequest, this, &AIMain::onCefQueryRequest);
    }
    for (PageView* view : {online_ai_view_, local_ai_view_}) {
        connect(view, &PageView::invokeMethod, this, &AIMain::onCefInvokeMethod);
        connect(view, &PageView::openUrlInBlank, this, &AIMain::onCefOpenUrlInBlank);
        connect(view, &PageView::addressChanged, this, &AIMain::onAICefAddressChanged);
    }
    main_stack_->addWidget(online_main_view_);
    main_stack_->addWidget(local_main_view_);
    ai_stack_->addWidget(online_ai_view_);
    ai_stack_->addWidget(local_ai_view_);
    main_stack_->hide();
    ai_stack_->hide();

    record_list_mgr_ = new RecordListManager(this);
    record_list_mgr_->setBase(settings.record_save_path.value,
                              LocalWebServer::instance().baseUrl());
    record_list_mgr_->refreshAll();
}

void AIMain::applyPageMode() {
    // There are no stacks before setupPages, so a network change that arrives earlier is only
    // remembered in net_online_.
    if (!main_stack_) {
        return;
    }
    // The online pages show only when the network is up and no load error has forced the local
    // ones. With net_online_ true and force_local_ true, the local pair shows.
    const bool online = net_online_ && !force_local_;
    PageView* mainView = online ? online_main_view_ : local_main_view_;
    PageView* aiView = online ? online_ai_view_ : local_ai_view_;
    // Only the main stack is compared, yet both are switched. That is enough as long as this is
    // the only place that changes either stack's current widget; switching one elsewhere would
    // leave the pair mixed.
    if (main_stack_->currentWidget() != mainView) {
        main_stack_->setCurrentWidget(mainView);
        ai_stack_->setCurrentWidget(aiView);
    }
    qInfo() << "applyPageMode online:" << online;
    // The settings are pushed on every call, even when no view changed, so the page now showing
    // has current values.
    getSettingToUI();
}

void AIMain::clearLocalFallback() {
    force_local_ = false;
    applyPageMode();
}

void AIMain::setMainWebUrl(const QString& url) {
    qInfo() << "main web:" << url;
    // An unchanged address is not loaded again, so a repeated configuration does not throw away
    // the state of the open page.
    if (url == main_web_url_) {
        return;
    }
    main_web_url_ = url;
    // The origin is allowed before the navigation starts, so the new page does not load ahead of
    // its registration.
    QCefBridgeOrigins::instance().allow(QUrl(url));
    online_main_view_->navigateToUrl(url);
}

void AIMain::setAiWebUrl(const QString& url) {
    const QString address = url + QStringLiteral("/#/ai-chat");
    qInfo() << "ai web:" << address;
    // The comparison uses the full address with the route, since that is what ai_web_url_ stores;
    // comparing the bare url would never match.
    if (address == ai_web_url_) {
        return;
    }
    ai_web_url_ = address;
    QCefBridgeOrigins::instance().allow(QUrl(address));
    online_ai_view_->navigateToUrl(address);
}

void AIMain::slot_networkstate(bool bConnection) {
    qInfo() << "slot_networkstate:" << bConnection << "prev net_online_:" << net_online_;
    net_online_ = bConnection;
    if (bConnection) {
        // A new connection gives the online page another chance after an earlier load error.
        // Without this reset, applyPageMode would stay on the local pages.
        force_local_ = false;
        // With no online address known yet there is nothing to load, so the configuration is asked
        // for again.
        if (main_web_url_.isEmpty()) {
            emit requestReloadConfig();
        }
    } else {
        emit webDisconnected();
    }
    applyPageMode();
}

void AIMain::onCefViewLoadEnd(int browserId, const QString& frameId, bool isMainFrame,
                              int httpStatusCode) {
    Q_UNUSED(browserId);
    Q_UNUSED(frameId);
    Q_UNUSED(isMainFrame);
    qInfo() << "OnCefViewLoadEnd, httpStatusCode= " << httpStatusCode;
    // Anything but status 200 is ignored here, so an error page served by the site does not count
    // as a connection.
    if (httpStatusCode != 200) {
        return;
    }
    // The same slot serves both main views, so sender() tells them apart. It is valid only while
    // the slot runs from a signal; a direct call would match neither branch.
    auto* view = qobject_cast<PageView*>(sender());
    if (view && view == online_main_view_) {
        // Clearing the flag switches nothing by itself; the stacks move when applyPageMode next
        // runs.
        force_local_ = false;
        emit webConnected();
        restoreAndActivate();
    } else if (view && view == local_main_view_) {
        emit reputDeviceStatus();
    }
}

void AIMain::onCefViewLoadError(int browserId, const QString& frameId, bool isMainFrame,
                                int errorCode, const QString& errorMsg, const QString& failedUrl) {
    Q_UNUSED(browserId);
    Q_UNUSED(frameId);
    Q_UNUSED(isMainFrame);
    qWarning().noquote() << "OnCefViewLoadError" << errorCode << "---" << errorMsg << "---"
                         << failedUrl;
    if (sender() != online_main_view_ || online_main_view_ == nullptr) {
        return;
    }
    // Only a failed web address outside the loopback server forces the local pages. Without a
    // server local_base_url_ is empty, every string starts with an empty one, and so the fallback
    // stays off when there is no local page to fall back to.
    if (failedUrl.startsWith(QLatin1String("http"), Qt::CaseInsensitive) &&
        !failedUrl.startsWith(local_base_url_)) {
        force_local_ = true;
        applyPageMode();
    }
}

// Chooses the target by asking the factory for the reachability at this moment, not by net_online_
// or force_local_. It navigates the matching view but does not change which view its stack shows.
void AIMain::sendBackToPage(bool aiPage) {
    if (!factory_->isInternetConnected()) {
        if (local_base_url_.isEmpty()) {
            // No loopback server: a local address without a host would fail and come back
            // here for ever.
            if (!local_base_missing_logged_) {
                local_base_missing_logged_ = true;
                qWarning() << "no local pages: the local web server is not running";
            }
            return;
        }
        const QString local = local_base_url_ + QLatin1String(kLocalIndex);
        if (aiPage) {
            local_ai_view_->navigateToUrl(local + QLatin1String(kAiRoute));
        } else {
            local_main_view_->navigateToUrl(local);
        }
        return;
    }
    const QString& online = aiPage ? ai_web_url_ : main_web_url_;
    // Until the configuration has supplied an online address, the view is left where it is.
    if (!online.isEmpty()) {
        (aiPage ? online_ai_view_ : online_main_view_)->navigateToUrl(online);
    }
}

void AIMain::onCefAddressChanged(const QString& frameId, const QString& url) {
    Q_UNUSED(frameId);
    // An address such as "about:blank" has no "http" in it and sends the main page back. Since the
    // navigation raises this signal again, the new address has to contain "http", or the two would
    // loop.
    if (!url.contains(QLatin1String("http"))) {
        sendBackToPage(false);
    }
}

void AIMain::onAICefAddressChanged(const QString& frameId, const QString& url) {
    Q_UNUSED(frameId);
    if (!url.contains(QLatin1String("http"))) {
        sendBackToPage(true);
    }
}

void AIMain::resetTabItem(bool connected, int deviceType) {
    qInfo() << "resetTabItem connected:" << connected;
    // Runs from the last tab to the first, because removing a tab shifts the indexes of those
    // after it.
    for (int i = tab_bar_->count() - 1; i >= 0; --i) {
        auto* page = tab_bar_->tabData(i).value<QWidget*>();
        tab_bar_->removeTab(i);
        if (!page) {
            continue;
        }
        tab_pages_->removeWidget(page);
        // The two stacks and the no-device page are reused, so they are only taken out of the tab
        // area. Any other page is a link tab that nothing else needs, and deleteLater lets a
        // signal of that page still in progress finish first.
        if (page != main_stack_ && page != ai_stack_ && page != no_device_page_) {
            page->deleteLater();
        }
    }

    auto addPageTab = [this](const QIcon& icon, const QString& text, QWidget* page) {
        const int index = tab_bar_->addTab(icon, text);
        // The page pointer stored with the tab is what links the tab bar to the page area; the
        // clean-up loop above finds its pages through it.
        tab_bar_->setTabData(index, QVariant::fromValue<QWidget*>(page));
        if (tab_pages_->indexOf(page) < 0) {
            tab_pages_->addWidget(page);
        }
    };
    if (connected) {
        addPageTab(QIcon(QStringLiteral(":/res/logo/morlet/device.png")), tr("Zephrin"),
                   main_stack_);
        // Device type 5 gets the AI tab beside the main one; type 4 and below get the main tab
        // alone.
        if (deviceType > 4) {
            addPageTab(QIcon(), tr("AI Chat"), ai_stack_);
        }
        tab_bar_->setCurrentIndex(0);
        tab_pages_->setCurrentWidget(main_stack_);
        main_stack_->show();
        if (no_device_page_) {
            no_device_page_->hide();
        }
        applyPageMode();
        return;
    }
    // Without a no-device page the tab bar is left empty.
    if (!no_device_page_) {
        return;
    }
    addPageTab(QIcon(), tr("No device"), no_device_page_);
    tab_pages_->setCurrentWidget(no_device_page_);
    no_device_page_->show();
}

void AIMain::onCefOpenUrlInBlank(const QString& url) {
    if (url.isEmpty() || !opensInTab(url)) {
        return;
    }
    PageView* view = createPageView(url, nullptr, this);
    if (tab_pages_->indexOf(view) < 0) {
        const int index = tab_bar_->addTab(url);
        tab_pages_->addWidget(view);
        tab_bar_->setTabData(index, QVariant::fromValue<QWidget*>(view));
        tab_bar_->setCurrentIndex(index);
        tab_pages_->setCurrentWidget(view);
        view->show();
    }
    connect(view, &PageView::openUrlInBlank, this, &AIMain::onCefOpenUrlInBlank);
    connect(view, &PageView::titleChanged, this,
            [this, view](const QString& title) { onTabTitleChanged(view, title); });
}

void AIMain::openNewWindow(const QString& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Parse open new window url & method error: " << error.error;
        return;
    }
    const QJsonObject object = document.object();
    const QString url = object.value(QStringLiteral("URL")).toString();
    const QString type = object.value(QStringLiteral("TYPE")).toString();
    // All three types open a new tab, "_self" included; any other type is ignored. JSON that is
    // not an object has an empty type and ends here too.
    if (type == QLatin1String("_blank") || type == QLatin1String("_self") ||
        type == QLatin1String("_dedupe")) {
        onCefOpenUrlInBlank(url);
    }
}

void AIMain::onCefLoadingStateChanged(int browserId, bool isLoading, bool canGoBack,
                                      bool canGoForward) {
    Q_UNUSED(browserId);
    Q_UNUSED(isLoading);
    Q_UNUSED(canGoBack);
    Q_UNUSED(canGoForward);
}

void AIMain::onCefQueryRequest(int browserId, const QString& frameId, const QCefQuery& query) {
    // No query is answered.
    Q_UNUSED(browserId);
    Q_UNUSED(frameId);
    Q_UNUSED(query);
}
