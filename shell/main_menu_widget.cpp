#include "shell/main_menu_widget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QIcon>

#include "core/constants.h"
#include "core/startup_helpers.h"
#include "kits/platform/local_notice_socket.h"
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

    noticeSocket_ = new LocalNoticeSocket(this);
    // Beside this user's single-instance lock: only a second start of the same user (the one
    // that finds the lock taken) reaches it.
    if (!noticeSocket_->listen(singleInstanceLockFolder(),
                               QString::fromLatin1(constants::kSingleInstanceSocket))) {
        qWarning().noquote() << "single-instance listener:" << noticeSocket_->errorString()
                             << "; a second start will not bring this window back";
    }
    connect(noticeSocket_, &LocalNoticeSocket::readyRead, this, &MainMenuWidget::slot_UdpReadyRead);
}

MainMenuWidget::~MainMenuWidget() = default;

bool MainMenuWidget::isListening() const {
    return noticeSocket_->isListening();
}

void MainMenuWidget::slot_UdpReadyRead() {
    while (noticeSocket_->hasPendingNotices()) {
        QByteArray payload = noticeSocket_->takeNotice();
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
