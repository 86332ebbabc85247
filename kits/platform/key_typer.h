#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>
#include <memory>

// Types text into the window that has the keyboard focus, as if the user typed it, through the
// X server's XTest extension.
//
// Each code point becomes a key press and release. The key is looked up in the user's current
// keyboard layout (and group) together with the modifiers its shift level needs, so upper case
// and punctuation come out as given under any layout and Caps Lock state. A character the layout
// lacks is typed through a spare key code that is mapped to the character's key symbol for the
// moment; the spare codes are unmapped again a while after the last use, once the receiving
// program has had time to read the events with the borrowed mapping. A text that needs more
// such characters than there are spare codes is typed in parts: the rest follows from the event
// loop once the receivers have read the lent keys, and later texts queue behind it.
//
// Use it from one thread with an event loop (the GUI thread); the calls themselves are
// serialised.
class KeyTyper : public QObject {
    Q_OBJECT

  public:
    static KeyTyper& instance();

    KeyTyper();
    ~KeyTyper() override;

    // Types the code points in order (after any text still waiting for lent keys). Line breaks
    // become the Return key, tabs the Tab key; other control characters are skipped. False when
    // there is no X display or no XTest on it.
    bool typeCodePoints(const QVector<uint>& codePoints);

    // How long a borrowed spare key code keeps its mapping after its last use.
    void setRestoreDelay(int ms) { restore_delay_ms_ = ms; }
    // How long a lent key code must rest after its last use before it may carry another symbol.
    void setSpareReuseDelay(int ms);

    // Puts every borrowed spare key code back to "no symbol" now, unless text still waits to be
    // typed (its codes are given back after it).
    void restoreSpareKeys();

  private:
    struct Impl;
    bool ensureDisplay();
    // Types what waits in pending_, as far as the lent keys allow; the lock is held.
    void typePending();
    void continueTyping();
    Q_INVOKABLE void scheduleRestore();

    QMutex mutex_;
    std::unique_ptr<Impl> impl_;  // the X connection and the borrowed key codes
    QTimer restore_timer_;
    int restore_delay_ms_ = 1500;
    QVector<uint> pending_;    // code points not typed yet
    bool continuing_ = false;  // a part of pending_ waits for continue_timer_
    QTimer continue_timer_;
};
