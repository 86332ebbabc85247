#pragma once

#include <QColor>

// Per-view browser settings handed to a QCefView at construction.
class QCefSetting {
  public:
    QCefSetting() = default;

    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const;

  private:
    QColor background_color_ = Qt::white;
};
