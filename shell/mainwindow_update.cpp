// The update check and the hand-over to the updater, restart and cache clean-up, the interface
// language.
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "cloud/network_request.h"
#include "cloud/update_check_thread.h"
#include "core/app_settings.h"
#include "core/startup_helpers.h"
#include "core/update_constants.h"
#include "shell/mainwindow.h"
#include "shell/restart_helper.h"
#include "speech/voice_record_manager.h"
#include "web/aimain.h"

namespace {

constexpr int kRecordWaitMs = 5000;

// The box has no parent and deletes itself when closed, so callers only show it and must not keep
// the pointer afterwards. It is not modal, so recording and the queue go on while it is open.
QMessageBox* updateBox(const QString& title, const QString& text,
                       QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, buttons, nullptr,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace

void MainWindow::setUpUpdates() {
    connect(update_checker_, &UpdateCheckThread::updateInfoChecked, this,
            &MainWindow::onUpdateInfoChecked);
    connect(web_, &AIMain::UpdateSoftwareSignal, this, &MainWindow::OnUpdateSoftwareFromMainWidget);
    connect(web_, &AIMain::cacheCleared, this, &MainWindow::onCacheCleared);
    // Reloading needs both a connection and the device's serial number. Offline, the request is
    // dropped and not remembered.
    connect(web_, &AIMain::requestReloadConfig, this, [this] {
        if (!isInternetConnected()) {
            return;
        }
        if (serial_number_.isEmpty()) {
            // The configuration follows once the serial number has arrived.
            requestDeviceSn();
        } else {
            cloud_->requestMouseConfig(QString());
        }
    });
}

void MainWindow::CheckUpdateActionTriggeredEvent(bool) {
    cloud_->requestUpgradeConfig();
}

void MainWindow::OnUpdateSoftwareFromMainWidget(QString) {
    cloud_->requestUpgradeConfig();
}

void MainWindow::onUpdateInfoChecked(bool checkSuccess, bool needUpdate, bool, QString version,
                                     QString changelog) {
    if (checkSuccess && needUpdate) {
        // All five values go into one arg call, which replaces the markers in a single pass. With
        // chained calls, a changelog containing text such as %1 could be altered.
        const QString text = QStringLiteral("%1\n%2: %3\n%4:\n%5\n")
                                 .arg(tr("A new version has been detected!"), tr("Version"),
                                      version, tr("Changelog"), changelog);
        QMessageBox* box =
            updateBox(tr("Update software"), text, QMessageBox::Yes | QMessageBox::No);
        box->button(QMessageBox::Yes)->setText(tr("Update"));
        box->button(QMessageBox::No)->setText(tr("Don't update"));
        QAbstractButton* accept = box->button(QMessageBox::Yes);
        connect(box, &QMessageBox::buttonClicked, this, [this, accept](QAbstractButton* button) {
            // Only the Yes button starts the update. The pointer is compared because the buttons'
            // texts are translated.
            if (button == accept) {
                launchUpdater();
            }
        });
        box->show();
        return;
    }
    QMessageBox* box =
        updateBox(tr("Update"), tr("It is already the latest version now!"), QMessageBox::Ok);
    box->button(QMessageBox::Ok)->setText(tr("OK"));
    box->show();
}

// Prepares the hand-over in a fixed order: finish the recording, start the updater, then exit. The
// program leaves only after the updater has started, so a failed start costs the user nothing but
// the running session.
void MainWindow::launchUpdater() {
    if (exiting_) {
        return;
    }
    // The recording in progress is finished and saved before the updater may replace anything.
    if (voice_record_manager_ != nullptr) {
        voice_record_manager_->waitForDone(kRecordWaitMs);
    }
    // The flag is cleared even if the updater then fails to start, so the next session start is
    // not refused as a duplicate.
    recording_active_ = false;

    // The interface language is the first argument, and the download URLs follow it.
    QStringList args{AppSettings::instance().ui_language.value};
    args << update_checker_->downloadUrls();
    const QString updater = QDir(QCoreApplication::applicationDirPath())
                                .filePath(QLatin1String(constants::kUpdaterExecutable));
    if (!factory_->startDetached(updater, args)) {
        // Nothing would replace this program: it keeps running and says so.
        qWarning() << "launchUpdater: the updater could not be started:" << updater;
        QMessageBox* box =
            updateBox(tr("Update"), tr("The updater could not be started."), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(tr("OK"));
        box->show();
        return;
    }
    ExitApp();
}

// Starts a separate helper that gets this process's id, a path to remove and the program to start.
// It has to be called before ExitApp, while this process can still launch something. A failed
// start is only logged, and the callers exit all the same.
void MainWindow::startAgainAfterExit(const QString& removeFirst) {
    const RestartHelper::Command helper = RestartHelper::command(
        QCoreApplication::applicationPid(), removeFirst, QCoreApplication::applicationFilePath());
    if (!factory_->startDetached(helper.program, helper.arguments)) {
        qWarning() << "restart helper could not be started";
    }
}

void MainWindow::restartApp() {
    if (exiting_) {
        return;  // a second restart would start the program twice
    }
    // The mutex is given up before the helper starts, so the new instance is not turned away as a
    // second one while this process is still closing.
    releaseSingleInstanceMutex();
    startAgainAfterExit(QString());
    ExitApp();
}

void MainWindow::onCacheCleared() {
    if (exiting_) {
        return;
    }
    // The folder the browser was given at start: beside the program, or the user's cache
    // folder when the program folder is read-only.
    startAgainAfterExit(programFolders().cefCache);
    ExitApp();
}

// Later changes from the page and the stored language at start take the same path. The tray and
// the web window must be ready, as switchUiLanguage updates both.
void MainWindow::setUpLanguage() {
    connect(web_, &AIMain::uiLanguageChanged, this, &MainWindow::switchUiLanguage);
    switchUiLanguage(AppSettings::instance().ui_language.value);
}

// Loads the new translation before touching the old one, so an unknown language leaves the
// interface as it is. For lang "en" the resource is :/res/translations/tavrix_en.qm.
void MainWindow::switchUiLanguage(QString lang) {
    const QString path = QStringLiteral(":/res/translations/tavrix_%1.qm").arg(lang);
    auto translator = std::make_unique<QTranslator>();
    if (!QFile::exists(path) || !translator->load(path)) {
        qInfo().noquote() << "switch ui language failed, file[ " + path + " ] not exists.";
        return;
    }
    if (ui_translator_ != nullptr) {
        QCoreApplication::removeTranslator(ui_translator_);
        // The window owns the translator as its parent, but the replaced one is deleted at once,
        // otherwise each switch would leave another one behind until exit.
        delete ui_translator_;
    }
    ui_translator_ = translator.release();
    ui_translator_->setParent(this);
    QCoreApplication::installTranslator(ui_translator_);
    // Texts already set do not change by themselves, so the title, the tray and the web window are
    // filled again, and only after the new translator is installed.
    setWindowTitle(QCoreApplication::translate("MainWindow", "MainWindow"));
    retranslateTray();
    web_->retranslateUi();
}
