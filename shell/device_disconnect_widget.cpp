/*
 * Builds a static page of labels and pictures in one pass and fills in its texts separately. The
 * constructor lays out a title row, a subtitle and a panel from top to bottom, leaving the text
 * labels empty, then applies one style sheet and ends with retranslateUi. That method can run
 * again at any later time, because it touches nothing but the label texts. Qt's parent ownership
 * frees the child widgets.
 */
#include "shell/device_disconnect_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// The picture keeps its proportions inside the box: a 100x50 image fitted to 50x50 becomes 50x25.
// The label belongs to parent, and a path that fails to load leaves it without a picture.
QLabel* pictureLabel(const QString& path, const QSize& fit, QWidget* parent) {
    // Scaled to fit the box, its proportions kept, smoothly.
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap(path).scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return label;
}

}  // namespace

DeviceDisconnectWidget::DeviceDisconnectWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("noDeviceRoot");
    // A QWidget subclass paints a style sheet background only with this attribute; without it the
    // #noDeviceRoot rule would not show.
    setAttribute(Qt::WA_StyledBackground);
    QFont pageFont = font();
    pageFont.setFamily("Microsoft YaHei");
    setFont(pageFont);
    // Without a parent the page is a window of its own and needs a starting size.
    if (!parent) {
        setWindowFlags(Qt::FramelessWindowHint);
        resize(1000, 720);
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 56, 0, 0);
    root->setSpacing(0);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(14);
    titleRow->addStretch();
    QLabel* connectPicture = pictureLabel(":/res/logo/morlet/connect.png", QSize(50, 50), this);
    connectPicture->setFixedSize(50, 58);
    titleRow->addWidget(connectPicture, 0, Qt::AlignVCenter);
    title_ = new QLabel(this);
    title_->setObjectName("ndTitle");
    titleRow->addWidget(title_, 0, Qt::AlignVCenter);
    titleRow->addStretch();
    root->addLayout(titleRow);

    root->addSpacing(18);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("ndSub");
    subtitle_->setAlignment(Qt::AlignCenter);
    root->addWidget(subtitle_);

    root->addSpacing(40);
    auto* panel = new QWidget(this);
    panel->setObjectName("ndPanel");
    panel->setMinimumWidth(300);
    root->addWidget(panel, 0, Qt::AlignHCenter);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    auto* header = new QWidget(panel);
    header->setObjectName("ndPanelHeader");
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(48);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(18, 0, 18, 0);
    headerLayout->setSpacing(10);
    headerLayout->addWidget(pictureLabel(":/res/logo/morlet/ble.png", QSize(32, 32), header), 0,
                            Qt::AlignVCenter);
    panelTitle_ = new QLabel(header);
    panelTitle_->setObjectName("ndPanelTitle");
    headerLayout->addWidget(panelTitle_, 0, Qt::AlignVCenter);
    headerLayout->addStretch();
    panelLayout->addWidget(header);

    auto* card = new QFrame(panel);
    card->setObjectName("ndCard");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(22, 22, 22, 22);
    cardLayout->setSpacing(18);
    QLabel* devicePicture = pictureLabel(":/res/logo/morlet/zephrin.png", QSize(190, 155), card);
    devicePicture->setFixedSize(180, 150);
    cardLayout->addWidget(devicePicture, 0, Qt::AlignHCenter);
    step1_ = new QLabel(card);
    step1_->setObjectName("ndStep");
    cardLayout->addWidget(step1_);
    step2_ = new QLabel(card);
    step2_->setObjectName("ndStep");
    cardLayout->addWidget(step2_);
    panelLayout->addWidget(card);

    // Takes up the spare height, so the content stays at the top when the page grows.
    root->addStretch();

    // The selectors match the object names set above, so renaming a widget means changing its rule
    // too. Both steps share ndStep.
    setStyleSheet(
        "#noDeviceRoot{background:#ffffff;}"
        "#ndTitle{font-size:22px;font-weight:bold;}"
        "#ndSub{font-size:13px;}"
        "#ndPanelHeader{background:#f8fbff;}"
        "#ndPanelTitle{font-size:14px;font-weight:bold;color:#2b2b2b;}"
        "#ndCard{background:#eef2fb;border:none;}"
        "#ndStep{font-size:13px;}");
    retranslateUi();
}

DeviceDisconnectWidget::~DeviceDisconnectWidget() = default;

// tr() looks the texts up at every call, so the page follows a language switch once this has run
// again.
void DeviceDisconnectWidget::retranslateUi() {
    if (title_) {
        title_->setText(tr("未检测到设备连接"));
    }
    if (subtitle_) {
        subtitle_->setText(tr("请确保您的设备已通过蓝牙正确连接"));
    }
    if (panelTitle_) {
        panelTitle_->setText(tr("蓝牙模式"));
    }
    if (step1_) {
        step1_->setText(tr("1.拨动设备底部蓝牙开关启动设备"));
    }
    if (step2_) {
        step2_->setText(tr("2.系统蓝牙选项，选择\"Zephrin\""));
    }
}
