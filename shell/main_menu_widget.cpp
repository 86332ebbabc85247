#include "shell/main_menu_widget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QIcon>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "core/constants.h"
#include "web/aimain.h"

MainMenuWidget* MainMenuWidget::instance() {
    // No parent owns it: it goes when the event loop has ended, before the application object
    // that its native window and its socket belong to.
    static QPointer<MainMenuWidget> mode;
    if (!mode) {
        AIMain* web = AIMain::instance();
        mode = new MainMenuWidget(web);
        connect(mode.data(), &MainMenuWidget::webWindowRestoreRequested, web,
                &AIMain::restoreAndActivate);
        connect(qApp, &QCoreApplication::aboutToQuit, mode.data(), &QObject::deleteLater);
    }
    return mode;
}

MainMenuWidget::MainMenuWidget(QWidget* webWindow, QWidget* parent)
    : QDockWidget(parent), webWindow_(webWindow) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(
        QStringLiteral(":/res/logo/%1/ulogo.ico").arg(QLatin1String(constants::kBuildChannel))));

    udpSocket_ = new QUdpSocket(this);
    // The loopback address only: no other machine can send the notice.
    if (!udpSocket_->bind(QHostAddress::LocalHost, constants::kSingleInstancePort)) {
        qWarning() << "single-instance listener: cannot bind 127.0.0.1:"
                   << constants::kSingleInstancePort << "-" << udpSocket_->errorString()
                   << "; a second start will not bring this window back";
    }
    connect(udpSocket_, &QUdpSocket::readyRead, this, &MainMenuWidget::slot_UdpReadyRead);
}

MainMenuWidget::~MainMenuWidget() = default;

bool MainMenuWidget::isListening() const {
    return udpSocket_->state() == QAbstractSocket::BoundState;
}

void MainMenuWidget::slot_UdpReadyRead() {
    while (udpSocket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udpSocket_->receiveDatagram();
        if (!datagram.isValid()) {
            break;  // nothing could be read: never spin on a broken queue
        }
        QByteArray payload = datagram.data();
        const int zero = payload.indexOf('\0');
        if (zero >= 0) {
            payload.truncate(zero);
        }
        if (payload != constants::kSingleInstanceNotice) {
            continue;
        }
        if (webWindow_ && (webWindow_->isHidden() || webWindow_->isMinimized())) {
            emit webWindowRestoreRequested();
        }
    }
}
