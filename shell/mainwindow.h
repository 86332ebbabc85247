#pragma once

#include <QMainWindow>

// The hidden hub of the program. For now it loads or writes the settings at start and offers the
// exit path; it grows into the owner of the managers and their wiring.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The process-wide windows that main deletes after the event loop.
    static void deleteProcessWideWindows();

  public slots:
    void ExitApp();

  private:
    bool exiting_ = false;
};
