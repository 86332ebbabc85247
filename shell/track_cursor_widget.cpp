#include "shell/track_cursor_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

qint64 monotonicMs() {
    static QElapsedTimer timer;
    if (!timer.isValid()) {
        timer.start();
    }
    return timer.elapsed();
}

}  // namespace

TrackCursorWidget* TrackCursorWidget::instance() {
    // A window has no parent to own it: it goes when the event loop has ended, before the
    // application object that its native window belongs to.
    static QPointer<TrackCursorWidget> badge;
    if (!badge) {
        badge = new TrackCursorWidget();
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, badge.data(), &QObject::deleteLater);
    }
    return badge;
}

TrackCursorWidget::TrackCursorWidget(QWidget* parent) : QWidget(parent), clock_(monotonicMs) {
    setObjectName("TrackCursorWidget");
    setWindowTitle(tr("TrackCursorWidget"));

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    widgetBg_ = new QWidget(this);
    widgetBg_->setObjectName("widget_bg");
    verticalLayout->addWidget(widgetBg_);
    auto* verticalLayout2 = new QVBoxLayout(widgetBg_);
    verticalLayout2->setObjectName("verticalLayout_2");
    verticalLayout2->setSpacing(0);
    verticalLayout2->setContentsMargins(0, 0, 0, 0);
    verticalLayout2->addStretch();
    widget_ = new QWidget(widgetBg_);
    widget_->setObjectName("widget");
    verticalLayout2->addWidget(widget_);
    verticalLayout2->addStretch();

    auto* horizontalLayout = new QHBoxLayout(widget_);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    labelIcon_ = new QLabel(widget_);
    labelIcon_->setObjectName("label_icon");
    labelIcon_->setFixedSize(kBadgeHeight, kBadgeHeight);
    labelIcon_->setAlignment(Qt::AlignCenter);
    horizontalLayout->addWidget(labelIcon_);
    auto* widgetRight = new QWidget(widget_);
    widgetRight->setObjectName("widget_right");
    horizontalLayout->addWidget(widgetRight, 1);

    auto* verticalLayout3 = new QVBoxLayout(widgetRight);
    verticalLayout3->setObjectName("verticalLayout_3");
    verticalLayout3->setSpacing(0);
    verticalLayout3->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(widgetRight);
    label_->setObjectName("label");
    label_->setAlignment(Qt::AlignCenter);
    verticalLayout3->addWidget(label_);
    auto* labelGif = new QLabel(widgetRight);
    labelGif->setObjectName("label_gif");
    labelGif->setAlignment(Qt::AlignCenter);
    labelGif->setFixedHeight(5);
    verticalLayout3->addWidget(labelGif);

    widgetBg_->setAttribute(Qt::WA_StyledBackground);
    widget_->setAttribute(Qt::WA_StyledBackground);
    labelIcon_->setAttribute(Qt::WA_StyledBackground);

    // Frameless, and kept out of the taskbar and above other windows without ever taking the
    // focus: on X11 that is a tool window that stays on top and refuses the input focus.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);

    resize(kMinWidth, kBadgeHeight);
    font_.setFamily("Microsoft YaHei");
    font_.setPointSize(11);
    font_.setWeight(QFont::Normal);
    font_.setStyleStrategy(QFont::PreferAntialias);
    label_->setFont(font_);

    hide();
    setFocusPolicy(Qt::NoFocus);
}

TrackCursorWidget::~TrackCursorWidget() = default;

void TrackCursorWidget::setClock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(monotonicMs);
    stepClockValid_ = false;
}

QString TrackCursorWidget::labelText() const {
    return label_->text();
}

QString TrackCursorWidget::languageLabelText(const QString& text) const {
    const QList<QPair<QString, QString>> labels = {
        {"zh_cn", tr("普通话")},   {"en_us", tr("英语")},     {"ct_cn", tr("粤语")},
        {"ja_jp", tr("日语")},     {"ko_kr", tr("韩语")},     {"fr_fr", tr("法语")},
        {"es_es", tr("西班牙语")}, {"de_DE", tr("德语")},     {"ru-ru", tr("俄语")},
        {"it_IT", tr("意大利语")}, {"pt_PT", tr("葡萄牙语")},
    };
    for (const auto& pair : labels) {
        if (pair.first == text) {
            return pair.second;
        }
    }
    return text;
}

void TrackCursorWidget::showTip(const QString& text) {
    if (text.isEmpty()) {
        hide();
        return;
    }
    label_->setText(languageLabelText(text));

    widgetBg_->setStyleSheet("#widget_bg{background:transparent;}");
    widget_->setStyleSheet("#widget{background:transparent;}");
    labelIcon_->setStyleSheet(
        "QLabel{background:transparent;background-image:url(:/res/icons/"
        "mic_white.png);background-repeat:no-repeat;background-position:center;}");
    label_->setStyleSheet(
        "QLabel{background:transparent;color:#FFFFFF;font-weight:bold;padding-left:12px;"
        "padding-right:12px;}");

    // The width follows the text as passed, not its label: a long hint widens the badge. The
    // label draws bold with padding, which a long hint can need more room for than the rule
    // gives: the badge then takes what the label needs, so that no text is cut and the badge
    // still ends at the screen's edge.
    label_->ensurePolished();
    const int width = QFontMetrics(font_).horizontalAdvance(text) + 80;
    badgeWidth_ = std::max({width, kMinWidth, minimumSizeHint().width()});
    resize(badgeWidth_, kBadgeHeight);

    displayedLevel_ = 0.0;
    targetLevel_ = 0.0;
    stepClockValid_ = false;

    // The bottom-right corner of the available area, wherever that area starts (a panel on the
    // left or at the top, a primary monitor away from the origin).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + area.width() - badgeWidth_, area.y() + area.height() - kBadgeHeight);
    }
    show();
    raise();
}

void TrackCursorWidget::setLevel(double level) {
    if (!isVisible()) {
        return;
    }
    if (level > 1.0) {
        level = 1.0;
    } else if (!(level > 0.0)) {  // also catches NaN
        level = 0.0;
    }
    targetLevel_ = level;

    const qint64 now = clock_();
    if (stepClockValid_ && now - stepClockStart_ < kLevelStepMs) {
        return;
    }
    stepClockValid_ = true;
    stepClockStart_ = now;
    const double factor = targetLevel_ > displayedLevel_ ? 0.55 : 0.3;
    displayedLevel_ += (targetLevel_ - displayedLevel_) * factor;
    update();
}

void TrackCursorWidget::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const QRect r = rect();
    const int w = r.width();
    const int h = r.height();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(r), 12, 12);
    painter.setClipPath(clip);
    painter.fillRect(r, QColor("#2D2D2D"));
    painter.fillRect(QRect(0, 0, kBadgeHeight, h), QColor("#c4c4c4"));

    const QRectF track(58, (h - 1) - 4, w - 66, 3);
    if (track.width() < 5) {
        return;
    }
    const qreal radius = track.height() * 0.5;
    painter.setBrush(QColor(255, 255, 255, 30));
    painter.drawRoundedRect(track, radius, radius);

    const int fillWidth = std::max(3, static_cast<int>(track.width() * displayedLevel_));
    const QRectF fill(track.x(), track.y(), fillWidth, track.height());
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, QColor("#71CFFF"));
    gradient.setColorAt(1, QColor("#96B4FF"));
    painter.setBrush(gradient);
    painter.drawRoundedRect(fill, radius, radius);
}
