/*
 * Embeds a browser view in a plain widget and connects it to the window on one side and the
 * download registry on the other. Signals of the inner view are relayed one to one as PageView
 * signals, while calls on the widget are forwarded to that view. Requests for a new browser and
 * download events come in through overridden hooks instead, on a subclass private to this file.
 */
#include "web/cef_view_widget.h"

#include <functional>
#include <utility>

#include <QStandardPaths>
#include <QVBoxLayout>

#include "core/startup_helpers.h"
#include "kits/qcefview/qcefdownloaditem.h"
#include "kits/qcefview/qcefview.h"
#include "web/download_registry.h"

namespace {

// The kit view with its new-browser hook handed to the widget around it.
class HookedCefView : public QCefView {
  public:
    HookedCefView(const QString& url, const QCefSetting* setting, QWidget* parent,
                  std::function<void(const QString&)> openInBlank)
        : QCefView(url, setting, parent), open_in_blank_(std::move(openInBlank)) {}

  protected:
    QCefView* onNewBrowser(const QString& sourceFrameId, const QString& url, const QString& name,
                           OpenDisposition disposition, QRect& rect,
                           QCefSetting& settings) override {
        Q_UNUSED(sourceFrameId);
        Q_UNUSED(name);
        Q_UNUSED(disposition);
        Q_UNUSED(rect);
        Q_UNUSED(settings);
        // A request without a URL is dropped silently: nothing is reported and no browser is
        // opened.
        if (!url.isEmpty()) {
            open_in_blank_(url);
        }
        return nullptr;
    }

    // Browser downloads go to the kit's folder first and into the user's downloads folder once
    // complete, under a name that is free there.
    void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                           const QString& suggestedName) override {
        Q_UNUSED(suggestedName);
        DownloadRegistry::instance().add(item);
        // The kit's folder, made here as every folder of the program: this user's alone.
        makePrivatePath(QCefDownloadItem::defaultFolder());
        // Started last, so that cancelAll can already find the item and its folder exists.
        item->start(QString(), false);
    }

    void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item) override {
        DownloadRegistry& registry = DownloadRegistry::instance();
        // Updates may still come after completion. The recorded path makes the move happen once
        // per id, and since a failed move records the original path, it is not retried either.
        if (item->isComplete() && registry.completedPath(item->id()).isEmpty()) {
            const QString folder =
                QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
            // If "a.tar.gz" is taken in the downloads folder, the file becomes "a (1).gz".
            registry.setCompletedPath(item->id(),
                                      DownloadRegistry::moveIntoFolder(item->fullPath(), folder));
        }
        registry.removeIfCancelled(item);
    }

  private:
    std::function<void(const QString&)> open_in_blank_;
};

}  // namespace

CefViewWidget::CefViewWidget(const QString& url, const QCefSetting* setting, QWidget* parent)
    : PageView(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The widget is the view's Qt parent and deletes it, so the destructor has nothing to release.
    view_ = new HookedCefView(url, setting, this,
                              [this](const QString& target) { emit openUrlInBlank(target); });
    layout->addWidget(view_);
    view_->setAllowDrag(true);
    setAcceptDrops(true);
    // Without this attribute a QWidget subclass does not paint a background set by a style sheet.
    setAttribute(Qt::WA_StyledBackground);
    // Qt leaves a right-click on this widget to its parent.
    setContextMenuPolicy(Qt::NoContextMenu);

    connect(view_, &QCefView::invokeMethod, this, &PageView::invokeMethod);
    connect(view_, &QCefView::cefQueryRequest, this, &PageView::cefQueryRequest);
    connect(view_, &QCefView::loadEnd, this, &PageView::loadEnd);
    connect(view_, &QCefView::loadError, this, &PageView::loadError);
    connect(view_, &QCefView::loadingStateChanged, this, &PageView::loadingStateChanged);
    connect(view_, &QCefView::addressChanged, this, &PageView::addressChanged);
    connect(view_, &QCefView::titleChanged, this, &PageView::titleChanged);
}

CefViewWidget::~CefViewWidget() = default;

void CefViewWidget::navigateToUrl(const QString& url) {
    view_->navigateToUrl(url);
}

void CefViewWidget::browserStopLoad() {
    view_->browserStopLoad();
}

bool CefViewWidget::broadcastEvent(const QCefEvent& event) {
    return view_->broadcastEvent(event);
}
