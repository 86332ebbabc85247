#pragma once

#include <QPoint>
#include <QWidget>

class QLabel;
class QToolButton;

// The subtitle bar: a wide dark strip near the bottom of the primary screen that shows the live
// transcript of a recording session. It floats above all windows, never takes the focus, can be
// dragged anywhere, and its close button tells the owner that the user wants no subtitles.
class SubtitleBar : public QWidget {
    Q_OBJECT

  public:
    explicit SubtitleBar(const QString& initialText, QWidget* parent = nullptr);
    ~SubtitleBar() override;

    void setText(const QString& text);
    QString text() const;
    // Places the bar centred, 120 pixels above the bottom of the available area, and shows it;
    // without keepText the text goes back to the placeholder.
    void showBar(bool keepText);

    QToolButton* closeButton() const { return close_; }

    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 56;
    static constexpr int kBottomGap = 120;

  signals:
    void closed();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QLabel* text_ = nullptr;
    QToolButton* close_ = nullptr;
    bool dragging_ = false;
    QPoint dragOffset_;
};
