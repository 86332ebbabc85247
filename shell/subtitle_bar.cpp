/*
 * Shows a transcript line in a frameless bar that floats above other windows and can be dragged
 * with the left button. The owner feeds it through setText, which changes the text without showing
 * the bar, and calls showBar to place and reveal it. A press hands the drag to the window system
 * if possible; otherwise the three mouse handlers share dragging_ and dragOffset_ to move the bar
 * themselves.
 */
#include "shell/subtitle_bar.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

SubtitleBar::SubtitleBar(const QString& initialText, QWidget* parent) : QWidget(parent) {
    setObjectName("subtitleRoot");
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWidth, kHeight);

    auto* rootLayout = new QHBoxLayout(this);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(this);
    bar->setObjectName("subtitleBar");
    bar->setAttribute(Qt::WA_StyledBackground);
    rootLayout->addWidget(bar);

    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(28, 0, 14, 0);
    barLayout->setSpacing(8);
    // The fixed spacing balances the close button, so the text sits in the bar's middle.
    barLayout->addSpacing(30);
    barLayout->addStretch();
    text_ = new QLabel(initialText, bar);
    text_->setObjectName("subtitleText");
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(false);
    // A long transcript must neither widen the fixed bar nor push the close button out.
    text_->setMinimumWidth(1);
    barLayout->addWidget(text_, 0, Qt::AlignCenter);
    barLayout->addStretch();
    close_ = new QToolButton(bar);
    close_->setObjectName("subtitleClose");
    close_->setText(QString::fromUtf8("✕"));
    close_->setFixedSize(30, 30);
    close_->setCursor(Qt::PointingHandCursor);
    close_->setFocusPolicy(Qt::NoFocus);
    barLayout->addWidget(close_, 0, Qt::AlignVCenter);
    // A click only emits closed: the bar does not hide itself, so that is up to whoever receives
    // the signal.
    connect(close_, &QToolButton::clicked, this, &SubtitleBar::closed);

    setStyleSheet(
        "#subtitleRoot{background:transparent;}"
        "#subtitleBar{background:#3f4146;border-radius:8px;}"
        "#subtitleText{color:#f0f0f0;font-size:16px;}"
        "#subtitleClose{background:transparent;border:none;color:#cfcfcf;font-size:14px;"
        "border-radius:6px;}"
        "#subtitleClose:hover{background:rgba(255,255,255,0.12);color:#ffffff;}"
        "#subtitleClose:pressed{background:rgba(255,255,255,0.06);}");
    hide();
}

SubtitleBar::~SubtitleBar() = default;

void SubtitleBar::setText(const QString& text) {
    text_->setText(text);
}

QString SubtitleBar::text() const {
    return text_->text();
}

void SubtitleBar::showBar(bool keepText) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const int bottom = area.top() + area.height() - 1;
        // Each call places the bar afresh, dropping any position it was dragged to. An available
        // area of 1920 by 1040 at the origin gives x = 360 and y = 1039 - 56 - 120 = 863. On an
        // area narrower than 1200 the bar overhangs both sides equally.
        move(area.left() + (area.width() - width()) / 2, bottom - height() - kBottomGap);
    }
    if (!keepText) {
        text_->setText(tr("等待字幕内容..."));
    }
    show();
}

void SubtitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window manager moves the bar when it offers that; otherwise the bar follows the
    // pointer itself until the button goes up.
    QWindow* window = windowHandle();
    // After a successful system move dragging_ stays false, so the move and release handlers leave
    // their events to QWidget.
    if (window && window->startSystemMove()) {
        event->accept();
        return;
    }
    dragging_ = true;
    // The offset keeps the grabbed point under the pointer: a press at (500, 880) on a bar at
    // (360, 863) stores (140, 17), and moving to (510, 870) puts the bar at (370, 853).
    dragOffset_ = event->globalPos() - frameGeometry().topLeft();
    event->accept();
}

void SubtitleBar::mouseMoveEvent(QMouseEvent* event) {
    // The button is checked as well as the flag, so a release that never arrived does not leave
    // the bar following the pointer.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SubtitleBar::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
