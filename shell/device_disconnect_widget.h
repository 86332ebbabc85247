#pragma once

#include <QWidget>

class QLabel;

// The page shown in place of the web view while no mouse is linked: a headline, a reminder to
// connect over Bluetooth and a small illustrated panel with the two pairing steps.
class DeviceDisconnectWidget : public QWidget {
    Q_OBJECT

  public:
    explicit DeviceDisconnectWidget(QWidget* parent = nullptr);
    ~DeviceDisconnectWidget() override;

    // Sets the texts again in the current interface language.
    void retranslateUi();

  private:
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* panelTitle_ = nullptr;
    QLabel* step1_ = nullptr;
    QLabel* step2_ = nullptr;
};
