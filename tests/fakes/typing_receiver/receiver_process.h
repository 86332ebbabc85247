#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>

// The receiving program (a separate process with the keyboard focus) and what it has received.
class TypingReceiver {
  public:
    enum class Kind {
        TextField,  // a Qt text field, as a user types into (typing_receiver)
        KeyEvents,  // a bare X client that only decodes its key events (key_event_receiver)
    };

    explicit TypingReceiver(Kind kind = Kind::TextField) : kind_(kind) {}
    ~TypingReceiver();
    // Starts it and waits until it has the focus; false on failure.
    bool start();
    // What it holds now (reads what has arrived).
    QString text();
    // Waits until it holds expected (or timeoutMs passes); returns what it holds.
    QString waitFor(const QString& expected, int timeoutMs);

  private:
    Kind kind_;
    std::unique_ptr<QProcess> process_;
    QByteArray received_;
};
