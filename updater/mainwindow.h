#pragma once

#include <QMainWindow>
#include <QStringList>

#include <memory>

class Downloader;

// The updater's hidden controller: takes the download URLs from the command line, sets up the
// download window and reports a successful installation.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // arguments: the language code, then the download URLs.
    MainWindow(QWidget* parent, const QStringList& arguments);
    ~MainWindow() override;

    // The release's folder on the server: the first URL's decoded path without its file name.
    static QString basePathOf(const QString& firstUrl);

  public slots:
    void OnUpdateFinishedSlot(int value);

  private:
    void endUpdater();

    QStringList url_list_;
    QString base_path_;
    QString program_folder_;
    std::unique_ptr<Downloader> downloader_;
};
