#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QWidget>
#include <QtTest>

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
