#include "shell/mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QDir>

#include "core/app_settings.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    // The token cache and the updater's start rely on the program folder being current.
    QDir::setCurrent(QApplication::applicationDirPath());

    AppSettings::instance().loadOrWriteDefaults();
}

MainWindow::~MainWindow() = default;

void MainWindow::deleteProcessWideWindows() {}

void MainWindow::ExitApp() {
    if (exiting_) {
        return;
    }
    exiting_ = true;
    qDebug() << "<<<<< MainWindow::quit()";
    qDebug() << "<<<2 MainWindow::quit()";
    QApplication::quit();
}
