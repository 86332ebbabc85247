#pragma once

#include <QTabBar>

// The title tabs of the web window. Besides switching pages it lets the user drag the window by
// the free space beside the tabs (in every window state), and a double-click there reaches the
// title bar, which toggles maximise. Tabs 0 and 1 never have a close button.
class BrowserTabBar : public QTabBar {
    Q_OBJECT
  public:
    explicit BrowserTabBar(QWidget* parent = nullptr);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    QSize tabSizeHint(int index) const override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

  private:
    void removeFixedCloseButtons();

    int drag_offset_x_ = 0;
    int drag_offset_y_ = 0;
    bool press_on_tab_ = false;
};
