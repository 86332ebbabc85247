/*
 * Starts the desktop program and takes it down again. A start that finds the single-instance lock
 * held sends a notice to the holder and ends with 0 before any Qt application object exists.
 * Otherwise the process-wide Qt settings come first, then the application, translation, folders
 * and logging, then the browser configuration and context, and last the main window, which starts
 * hidden. After the event loop ends, the objects are released in reverse order of creation and the
 * loop's code becomes the exit status.
 */
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QThread>
#include <QTranslator>
#include <memory>

#include "core/constants.h"
#include "core/startup_helpers.h"
#include "kits/platform/local_notice_socket.h"
#include "kits/platform/termination_watcher.h"
#include "kits/qcefview/qcefconfig.h"
#include "kits/qcefview/qcefcontext.h"
#include "shell/mainwindow.h"

int main(int argc, char* argv[]) {
    // Windows' error-mode switch (no critical-error boxes) has no counterpart here.

    const SingleInstanceLock::Result instance = acquireSingleInstance();
    if (instance == SingleInstanceLock::Result::AlreadyExists) {
        // The holder of this user's lock listens beside it; nobody listening changes nothing.
        LocalNoticeSocket::send(singleInstanceLockFolder(),
                                QString::fromLatin1(constants::kSingleInstanceSocket),
                                QByteArray(constants::kSingleInstanceNotice));
        return 0;
    }

    // Qt reads these scaling settings while the application object is built, so they must stay
    // above it. PassThrough keeps fractional factors: a 150% display scales by 1.5, not 2.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCefContext::prepareApplication();
    qInstallMessageHandler(debugLogMessageHandler);

    auto app = std::make_unique<QApplication>(argc, argv);
    QThread::currentThread()->setObjectName(QStringLiteral("main"));

    auto translator = std::make_unique<QTranslator>();
    // The name resolves to :/res/translations/tavrix_zh.qm. If loading fails, the start goes on
    // with the source texts.
    if (translator->load(QStringLiteral(":/res/translations/tavrix_%1.qm").arg("zh"))) {
        QApplication::installTranslator(translator.get());
    }

    const QString programDir = QApplication::applicationDirPath();
    const ProgramFolders folders = prepareProgramFolders();
    configureLogging(folders.logRoot);

    qDebug() << "start working...";
    // A failed lock does not stop the start. The result is reported only here because logging has
    // just been configured.
    if (instance == SingleInstanceLock::Result::Failed) {
        qWarning().noquote() << "single-instance lock not taken:"
                             << singleInstanceLock().errorString();
    }
    logProgramFolders(folders);
    qInfo() << QStringLiteral("Execution channel: %1, ver: %2, platform: %3")
                   .arg(constants::kBuildChannel, constants::kAppVersion, constants::kPlatform);

    auto config = std::make_unique<QCefConfig>();
    config->setUserAgent(QStringLiteral("QCefView"));
    config->setBridgeObjectName(QStringLiteral("qtui"));
    config->setWindowlessRenderingEnabled(false);
    config->addCommandLineSwitch(QStringLiteral("disable-gpu"));
    config->addCommandLineSwitch(QStringLiteral("disable-webgl"));
    config->addCommandLineSwitch(QStringLiteral("disable-gpu-compositing"));
    config->addCommandLineSwitch(QStringLiteral("no-sandbox"));
    config->addCommandLineSwitchWithValue(QStringLiteral("disable-features"),
                                          QStringLiteral("PermissionsPolicyGeolocation"));
    config->setLocale(QStringLiteral("zh-CN"));
    auto cachePath = std::make_unique<QString>(QDir::toNativeSeparators(folders.cefCache));
    config->setCachePath(*cachePath);
    // Must run before the context below is created, while this process has no browser using the
    // folder.
    clearCefCache(*cachePath);

    auto context = std::make_unique<QCefContext>(app.get(), argc, argv, config.get());
    qDebug() << "after qcef config...";

    auto pluginPath =
        std::make_unique<QString>(QDir::cleanPath(programDir + QStringLiteral("/plugins")));
    QApplication::addLibraryPath(*pluginPath);
    qDebug() << "after add library path...";

    // The main window is hidden, so closing some other window could otherwise count as closing the
    // last one and end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    qDebug() << "after set quit on last window closed...";

    auto mainWindow = std::make_unique<MainWindow>();
    mainWindow->hide();
    qDebug() << "after main window hide...";

    // A logout or a service manager ends us with SIGTERM: leave through the normal exit path.
    TerminationWatcher termination;
    QObject::connect(&termination, &TerminationWatcher::terminationRequested, mainWindow.get(),
                     &MainWindow::ExitApp);

    const int code = app->exec();
    qDebug() << "after application execute...";
    MainWindow::deleteProcessWideWindows();
    qDebug() << "before application exit...";

    // The context was given raw pointers to the application and the config, so it goes before
    // both. Widgets also need a living QApplication, which is why app is last.
    mainWindow.reset();
    pluginPath.reset();
    context.reset();
    cachePath.reset();
    config.reset();
    translator.reset();
    app.reset();
    return code;
}
