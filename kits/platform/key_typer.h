#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <QVector>
#include <memory>

#include "kits/platform/key_planner.h"

// Types text into the window that has the keyboard focus, as if the user typed it, through the
// X server's XTest extension. KeyPlanner decides the keys; this class carries its plan out.
//
// Characters the layout lacks go through spare key codes that are mapped for the moment, all
// that a stretch of text needs in one keymap change; the spare codes are unmapped again a while
// after the last use. A lent key changes its symbol only once the server has read its presses
// and the receiving window has too: the window says so by answering a ping (_NET_WM_PING), which
// it handles in order with the keys. A window that does not answer pings gets a rest time after
// each press of a lent key instead, and a settle time after each change to fetch the new map.
// Those waits run from the event loop: a call returns at once, the rest of the text follows,
// and later texts queue behind it.
//
// Use it from one thread with an event loop (the GUI thread); the calls themselves are
// serialised.
class KeyTyper : public QObject {
    Q_OBJECT

  public:
    static KeyTyper& instance();

    KeyTyper();
    ~KeyTyper() override;

    // Types the code points in order (after any text still waiting). Line breaks become the
    // Return key, tabs the Tab key; other control characters are skipped. False when there is no
    // X display or no XTest on it.
    bool typeCodePoints(const QVector<uint>& codePoints);

    // How long a borrowed spare key code keeps its mapping after its last use.
    void setRestoreDelay(int ms) { restore_delay_ms_ = ms; }
    // How long a lent key code must rest after its last use before it may carry another symbol.
    void setSpareReuseDelay(int ms) { rest_ms_ = ms; }
    // How long typing waits after a keymap change before pressing the keys it mapped.
    void setSettleDelay(int ms) { settle_ms_ = ms; }

    // Puts every borrowed spare key code back to "no symbol" now, unless text still waits to be
    // typed (its codes are given back after it).
    void restoreSpareKeys();

    // Keymap changes made since the start (for diagnostics and measurements).
    int keymapChanges() const { return changes_; }
    // True while text waits to be typed.
    bool busy() const { return !pending_.isEmpty(); }

  private:
    struct Impl;
    bool ensureDisplay();
    void step();
    // True once the focused window has answered the ping with this stamp (or failed to answer in
    // time); else polls again soon.
    bool awaitAnswer(long stamp);

    QMutex mutex_;
    std::unique_ptr<Impl> impl_;  // the X connection, its keymap and the planner
    QTimer restore_timer_;
    QTimer step_timer_;
    int restore_delay_ms_ = 1500;
    int rest_ms_ = 40;
    int settle_ms_ = 10;
    int changes_ = 0;
    QVector<uint> pending_;  // the text being typed
    int pos_ = 0;            // how far it is typed
    TypingRun run_;
    bool have_run_ = false;        // run_ is planned, its strokes not sent yet
    bool change_applied_ = false;  // run_'s change is made
    bool layout_loaded_ = false;   // the planner holds the server's map of this pass
    bool waiting_ = false;         // for an answer, since wait_clock_ started
    QElapsedTimer wait_clock_;
};
