#include "updater/mainwindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "updater/downloader.h"

namespace {
// How long the success message stays before the updater ends on its own.
constexpr int kSuccessMessageMs = 5000;
}  // namespace

MainWindow::MainWindow(QWidget* parent, const QStringList& arguments) : QMainWindow(parent) {
    url_list_ = arguments.mid(1);
    base_path_ = basePathOf(url_list_.value(0));
    program_folder_ = QCoreApplication::applicationDirPath();

    downloader_ = std::make_unique<Downloader>();
    downloader_->setBasePath(base_path_);
    downloader_->setUrlList(url_list_);
    downloader_->setDownloadFolder(program_folder_);
    connect(downloader_.get(), &Downloader::updateFinished, this,
            &MainWindow::OnUpdateFinishedSlot);

    // Modal without a nested event loop, so that every way out ends the process.
    downloader_->setWindowModality(Qt::ApplicationModal);
    downloader_->show();
    downloader_->startDownloads();
}

MainWindow::~MainWindow() = default;

QString MainWindow::basePathOf(const QString& firstUrl) {
    const QUrl url(firstUrl);
    if (firstUrl.isEmpty() || !url.isValid()) {
        return QString();
    }
    const QString path = url.path(QUrl::FullyDecoded);
    const QString name = url.fileName(QUrl::FullyDecoded);
    // Only the trailing file name goes: a folder of the same name stays part of the path.
    if (!name.isEmpty() && path.endsWith(name)) {
        return path.left(path.size() - name.size());
    }
    return path;
}

void MainWindow::OnUpdateFinishedSlot(int value) {
    qDebug() << "OnDownloadFinishedSlot: url_index = " << value;
    downloader_->close();

    auto* box = new QMessageBox(QMessageBox::Warning, tr("Update software"),
                                tr("The software update was successful. You can now reopen it."),
                                QMessageBox::Ok, this);
    box->button(QMessageBox::Ok)->setText(tr("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    connect(box, &QMessageBox::finished, this, &MainWindow::endUpdater);
    box->show();
    QTimer::singleShot(kSuccessMessageMs, this, &MainWindow::endUpdater);
}

void MainWindow::endUpdater() {
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}
