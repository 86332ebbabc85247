#pragma once

#include <QFont>
#include <QWidget>
#include <functional>

class QLabel;

// The cursor badge: a small dark strip at the bottom-right corner of the primary screen that
// shows the recognition language (or a short hint) and the audio level while the voice key is
// held. It never takes the focus, so typing into another program goes on undisturbed.
class TrackCursorWidget : public QWidget {
    Q_OBJECT

  public:
    // Monotonic milliseconds; the level meter's step limit is measured with it.
    using Clock = std::function<qint64()>;

    static TrackCursorWidget* instance();

    explicit TrackCursorWidget(QWidget* parent = nullptr);
    ~TrackCursorWidget() override;

    // An empty text hides the badge; any other text shows it with the text's label.
    void showTip(const QString& text);
    // The loudness of the latest audio chunk, 0..1.
    void setLevel(double level);
    // The label for a speech-service language code; any other text comes back unchanged.
    QString languageLabelText(const QString& text) const;

    double displayedLevel() const { return displayedLevel_; }
    double targetLevel() const { return targetLevel_; }
    int badgeWidth() const { return badgeWidth_; }
    QString labelText() const;
    void setClock(Clock clock);

    static constexpr int kBadgeHeight = 50;
    static constexpr int kMinWidth = 300;
    static constexpr qint64 kLevelStepMs = 150;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* label_ = nullptr;
    QLabel* labelIcon_ = nullptr;
    QWidget* widgetBg_ = nullptr;
    QWidget* widget_ = nullptr;
    QFont font_;
    int badgeWidth_ = kMinWidth;
    double displayedLevel_ = 0.0;
    double targetLevel_ = 0.0;
    bool stepClockValid_ = false;
    qint64 stepClockStart_ = 0;
    Clock clock_;
};
