#pragma once

#include "web/page_view.h"

class QCefSetting;
class QCefView;

// The browser view of the web window: a kit view that allows drags and drops, has no context
// menu of its own, and turns every page request for a new browser into openUrlInBlank without
// opening one. The kit view sits inside, so the window sees the same PageView as in tests.
class CefViewWidget : public PageView {
    Q_OBJECT
  public:
    CefViewWidget(const QString& url, const QCefSetting* setting, QWidget* parent = nullptr);
    ~CefViewWidget() override;

    void navigateToUrl(const QString& url) override;
    void browserStopLoad() override;
    bool broadcastEvent(const QCefEvent& event) override;

    QCefView* cefView() const { return view_; }

  private:
    QCefView* view_ = nullptr;
};
