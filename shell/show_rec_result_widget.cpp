#include "shell/show_rec_result_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>

ShowRecResultWidget* ShowRecResultWidget::instance() {
    // A window has no parent to own it: it goes when the event loop has ended, before the
    // application object that its native window belongs to.
    static QPointer<ShowRecResultWidget> popup;
    if (!popup) {
        popup = new ShowRecResultWidget();
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, popup.data(), &QObject::deleteLater);
    }
    return popup;
}

ShowRecResultWidget::ShowRecResultWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ShowRecResultWidget");
    setStyleSheet(QString());
    setWindowTitle(tr("Form"));

    auto* horizontalLayout2 = new QHBoxLayout(this);
    horizontalLayout2->setObjectName("horizontalLayout_2");
    horizontalLayout2->setSpacing(0);
    horizontalLayout2->setContentsMargins(0, 0, 0, 0);
    widget_ = new QWidget(this);
    widget_->setObjectName("widget");
    widget_->setMaximumSize(320, QWIDGETSIZE_MAX);
    widget_->setStyleSheet("#widget{background-color:#2D2D2D; border-radius:12px;}");
    horizontalLayout2->addWidget(widget_);
    auto* horizontalLayout = new QHBoxLayout(widget_);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(10, 10, 10, 10);
    label_ = new QLabel(widget_);
    label_->setObjectName("label");
    label_->setMaximumSize(300, 90);
    horizontalLayout->addWidget(label_);

    // A tool-tip window stays above the others and is never activated.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(kWidth, kHeight);

    font_.setFamily("Microsoft YaHei");
    font_.setWeight(QFont::Normal);
    font_.setStyleStrategy(QFont::PreferAntialias);
    font_.setPointSize(11);
    label_->setFont(font_);
    label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setStyleSheet("color:#FFFFFF; background:transparent;");

    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    hideTimer_->setInterval(kHideAfterMs);
    connect(hideTimer_, &QTimer::timeout, this, &ShowRecResultWidget::slot_timeoutHide);
}

ShowRecResultWidget::~ShowRecResultWidget() = default;

QString ShowRecResultWidget::text() const {
    return label_->text();
}

void ShowRecResultWidget::slot_showText(QString strText) {
    hideTimer_->stop();

    // One popup height above the bottom-right corner of the available area, wherever that
    // area starts; the cursor badge takes the corner below.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + area.width() - kWidth, area.y() + area.height() - 2 * kHeight);
    }
    label_->setText(strText);

    // A lone end mark is the tail of a sentence already shown: not worth a popup of its own.
    static const QStringList endMarks = {"。", "？", "！", ".", "?", "!"};
    if (strText.isEmpty() || endMarks.contains(strText)) {
        hide();
    } else {
        show();
    }
    hideTimer_->start();
}

void ShowRecResultWidget::slot_timeoutHide() {
    hide();
}
