#pragma once

#include <QFont>
#include <QWidget>

class QLabel;
class QTimer;

// The result popup: each piece of recognised text shows for a moment in a dark bubble just
// above the cursor badge, gone two seconds after the last text.
class ShowRecResultWidget : public QWidget {
    Q_OBJECT

  public:
    static ShowRecResultWidget* instance();

    explicit ShowRecResultWidget(QWidget* parent = nullptr);
    ~ShowRecResultWidget() override;

    QString text() const;
    const QTimer* hideTimer() const { return hideTimer_; }

    static constexpr int kWidth = 300;
    static constexpr int kHeight = 100;
    static constexpr int kHideAfterMs = 2000;

  public slots:
    void slot_showText(QString strText);
    void slot_timeoutHide();

  private:
    QWidget* widget_ = nullptr;
    QLabel* label_ = nullptr;
    QFont font_;
    QTimer* hideTimer_ = nullptr;
};
