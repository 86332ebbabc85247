#pragma once

#include <QDockWidget>
#include <QPointer>

class LocalNoticeSocket;

// The hidden mode window. Its only task is the single-instance listener: a second start of the
// program by the same user sends a notice to the socket beside the single-instance lock, and this
// window brings the web window back when it is hidden or minimised. It is never shown.
class MainMenuWidget : public QDockWidget {
    Q_OBJECT

  public:
    // The process-wide mode window, created on first use and bound to the web window.
    static MainMenuWidget* instance();

    // A mode window watching webWindow; restoring it is left to whoever handles
    // webWindowRestoreRequested (instance() connects the web window's own restore).
    explicit MainMenuWidget(QWidget* webWindow, QWidget* parent = nullptr);
    ~MainMenuWidget() override;

    // Whether the listener took its socket (false when the lock's folder cannot be used).
    bool isListening() const;

  signals:
    // A notice arrived while the web window was hidden or minimised.
    void webWindowRestoreRequested();

  public slots:
    // Reads every pending notice (the name is the one the program has always had).
    void slot_UdpReadyRead();

  private:
    QPointer<QWidget> webWindow_;
    LocalNoticeSocket* noticeSocket_ = nullptr;
};
