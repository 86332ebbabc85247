#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include "shell/show_rec_result_widget.h"

// A plain window that counts the left-button presses it gets: the "window below" of the
// click-through tests.
class ClickTarget : public QWidget {
  public:
    int presses = 0;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            ++presses;
        }
        QWidget::mousePressEvent(event);
    }
};

inline bool xdotool(const QStringList& arguments) {
    return QProcess::execute("xdotool", arguments) == 0;
}

// The result popup hides itself 2000 ms after its text; on a loaded machine mapping it or typing
// beside it can take longer. Tests of other things than that timer keep it up.
inline void keepUp(ShowRecResultWidget& popup) {
    popup.findChild<QTimer*>()->stop();
}
