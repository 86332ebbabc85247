#pragma once

#include <QDockWidget>
#include <QPointer>

class QUdpSocket;

// The hidden mode window. Its only task is the single-instance listener: a second start of the
// program sends a notice to a loopback UDP port, and this window brings the web window back when
// it is hidden or minimised. It is never shown.
class MainMenuWidget : public QDockWidget {
    Q_OBJECT

  public:
    // The process-wide mode window, created on first use and bound to the web window.
    static MainMenuWidget* instance();

    // A mode window watching webWindow; restoring it is left to whoever handles
    // webWindowRestoreRequested (instance() connects the web window's own restore).
    explicit MainMenuWidget(QWidget* webWindow, QWidget* parent = nullptr);
    ~MainMenuWidget() override;

    // Whether the listener holds its port (false when another program had it first).
    bool isListening() const;

  signals:
    // A notice arrived while the web window was hidden or minimised.
    void webWindowRestoreRequested();

  public slots:
    void slot_UdpReadyRead();

  private:
    QPointer<QWidget> webWindow_;
    QUdpSocket* udpSocket_ = nullptr;
};
