#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>

// The receiving program (a separate process with a focused text field) and what it has received.
class TypingReceiver {
  public:
    ~TypingReceiver();
    // Starts it and waits until its field has the focus; false on failure.
    bool start();
    // What the field holds now (reads what has arrived).
    QString text();
    // Waits until the field holds expected (or timeoutMs passes); returns what it holds.
    QString waitFor(const QString& expected, int timeoutMs);

  private:
    std::unique_ptr<QProcess> process_;
    QByteArray received_;
};
