/*
 * Sorts mouse input on a tab strip into tab use and window dragging. A press decides which of the
 * two follows: on a tab it goes to QTabBar, on free space it stores the cursor's offset from the
 * window frame, and later moves act on that choice. Tab widths come from the bar's width and the
 * tab count, and the close buttons are checked again after each insertion or removal because both
 * shift positions.
 */
#include "web/browser_tab_bar.h"

#include <algorithm>

#include <QApplication>
#include <QMouseEvent>

BrowserTabBar::BrowserTabBar(QWidget* parent) : QTabBar(parent) {
    setDocumentMode(true);
    setMovable(false);
    setTabsClosable(true);
    setExpanding(false);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    setFocusPolicy(Qt::NoFocus);
    setDrawBase(false);
    // The style sheet below selects by this name, so the two must change together.
    setObjectName(QStringLiteral("titleTabs"));
    setStyleSheet(QStringLiteral(
        "QTabBar#titleTabs::tab { background: transparent; color: #444;"
        " padding: 6px 18px 6px 18px; margin-top: 6px; border-top-left-radius: 8px;"
        " border-top-right-radius: 8px; min-width: 80px; }"
        "QTabBar#titleTabs::tab:selected { background: #ffffff; color: #1b2559; }"
        "QTabBar#titleTabs::tab:hover:!selected { background: rgba(255, 255, 255, 0.5); }"));
}

void BrowserTabBar::mousePressEvent(QMouseEvent* event) {
    press_on_tab_ = tabAt(event->pos()) >= 0;
    if (press_on_tab_) {
        QTabBar::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // With the frame at (300, 200), a press at (500, 210) stores (200, 10); a move to (520,
        // 215) then puts the window at (320, 205).
        const QPoint offset = event->globalPos() - window()->frameGeometry().topLeft();
        drag_offset_x_ = offset.x();
        drag_offset_y_ = offset.y();
        event->accept();
    }
}

void BrowserTabBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (tabAt(event->pos()) < 0) {
        // Free space: let the title bar below see it (it toggles maximise).
        event->ignore();
        return;
    }
    // QWidget's default passes the event on to mousePressEvent, so the second click of a fast pair
    // counts as a normal press on the tab.
    QWidget::mouseDoubleClickEvent(event);
}

void BrowserTabBar::mouseMoveEvent(QMouseEvent* event) {
    if (press_on_tab_) {
        if (rect().contains(event->pos())) {
            QTabBar::mouseMoveEvent(event);
        } else {
            // The cursor left the bar: end the tab press here.
            QMouseEvent release(QEvent::MouseButtonRelease, event->pos(), event->globalPos(),
                                Qt::LeftButton, Qt::NoButton, event->modifiers());
            QApplication::sendEvent(this, &release);
        }
        return;
    }
    // Two zero offsets stand for no stored drag start.
    if ((event->buttons() & Qt::LeftButton) && (drag_offset_x_ != 0 || drag_offset_y_ != 0)) {
        window()->move(event->globalPos() - QPoint(drag_offset_x_, drag_offset_y_));
        event->accept();
    }
}

QSize BrowserTabBar::tabSizeHint(int index) const {
    const QSize base = QTabBar::tabSizeHint(index);
    if (count() == 0) {
        return base;
    }
    // Shares the width evenly within 50 to 160 pixels: at 804 pixels, 4 tabs get 160 (not 200), 10
    // get 80 and 20 get 50 (not 40). The return above keeps an empty bar from dividing by zero.
    const int width = std::clamp((this->width() - 4) / count(), 50, 160);
    const int height = this->height() > 0 ? this->height() - 1 : base.height();
    return QSize(width, height);
}

void BrowserTabBar::tabInserted(int index) {
    QTabBar::tabInserted(index);
    removeFixedCloseButtons();
    updateGeometry();
}

void BrowserTabBar::tabRemoved(int index) {
    QTabBar::tabRemoved(index);
    removeFixedCloseButtons();
    updateGeometry();
}

void BrowserTabBar::removeFixedCloseButtons() {
    for (int i = 0; i < std::min(2, count()); ++i) {
        // The style decides which side holds the close button, so both are checked. setTabButton
        // only lets go of the old widget, which is why it is deleted here.
        for (ButtonPosition side : {LeftSide, RightSide}) {
            if (QWidget* button = tabButton(i, side)) {
                setTabButton(i, side, nullptr);
                button->deleteLater();
            }
        }
    }
}
