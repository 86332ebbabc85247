#pragma once

#include <QHash>
#include <QVector>
#include <array>

// A keyboard map as the X server holds it, reduced to what typing needs: for every key code its
// groups (a key type and one symbol per shift level each), the key types, which key codes set
// each of the eight modifier bits, and the group and modifiers in effect.
struct KeyboardLayout {
    struct Type {
        unsigned int mask = 0;  // the modifiers the type looks at
        struct Entry {
            unsigned int mods;
            int level;
        };
        QVector<Entry> entries;  // active entries only
    };
    struct Group {
        int type = 0;
        QVector<quint32> syms;  // one per level
    };
    struct Key {
        QVector<Group> groups;
    };

    // The key types every map starts with, at these indices.
    enum { OneLevel = 0, TwoLevel = 1, Alphabetic = 2 };

    int minKey = 8;
    int maxKey = 255;
    QVector<Type> types;
    QVector<Key> keys = QVector<Key>(256);  // by key code
    int fourLevelType = -1;  // the type of four levels (Shift, AltGr), when the map has one
    // Per modifier bit the key codes that set it, the plain modifier keys first.
    std::array<QVector<quint8>, 8> modifierKeys;
    unsigned int mods = 0;  // modifiers in effect (locks)
    int group = 0;

    bool isEmpty(int code) const;
    // The symbol a press of code gives with the given modifiers down, as a receiver decodes it
    // (Caps Lock turns a letter the key type leaves alone to upper case); 0 for none.
    quint32 symbolFor(int code, unsigned int downMods) const;
};

// One key press and release, with the modifier keys held around it.
struct KeyStroke {
    quint8 code = 0;
    QVector<quint8> modifiers;
    bool operator==(const KeyStroke& o) const { return code == o.code && modifiers == o.modifiers; }
};

// What one spare key code is given: one group of the named type, its symbols (none gives the key
// back empty).
struct KeyAssignment {
    quint8 code = 0;
    int type = KeyboardLayout::OneLevel;
    QVector<quint32> syms;
};

// A stretch of text typed on one keymap: the change to make first (empty when the keys it needs
// are mapped already), then the strokes. end is the text position after the run.
struct TypingRun {
    QVector<KeyAssignment> change;
    QVector<KeyStroke> strokes;
    // The change re-maps a key pressed since the change before it: the receivers may not have
    // read that press yet, so they must be waited for (or the key's rest time must pass) first.
    bool restFirst = false;
    QVector<uint> dropped;  // characters no key could type
    int end = 0;
};

// Plans how a text is typed on a keyboard layout, without touching any X server.
//
// Characters the layout has are typed on their own keys with the modifiers their level needs.
// The others are mapped onto spare key codes (codes with no symbol in the layout), all that a run
// needs in one change: characters without case two to a key (the second on the shift level), or
// four where the map has a four-level type with AltGr; a letter with a case gets a key of its own
// with its lower and upper forms. The look-up always follows the changes made so far.
//
// A receiver decodes a key event through the map it fetched after the latest change it has seen,
// and it may fetch only after the next change is made. So a change re-maps keys pressed before
// the change ahead of it where it can, and a lent key keeps its symbols until it is re-mapped.
// Where every spare key was pressed since the last change, the run says so (restFirst) and the
// executor waits until the receiver has read those presses.
class KeyPlanner {
  public:
    // How many strokes a run holds at most, so that each step of typing stays short.
    static constexpr int kMaxStrokesPerRun = 400;

    // Takes the server's map as read now. Lent key codes that still carry what they were given
    // stay lent (with their history); others are forgotten.
    void setLayout(const KeyboardLayout& layout);
    const KeyboardLayout& layout() const { return layout_; }

    // The next run of text from position from; its change is applied to the planner's layout.
    // Characters that cannot be typed (control characters, no key code free) are passed over.
    // When lent keys are all busy the run ends early; the next call goes on.
    TypingRun nextRun(const QVector<uint>& text, int from);

    // The change that gives every lent key back its empty state; applied to the layout.
    QVector<KeyAssignment> releaseAll();
    // Some spare code carries a symbol now.
    bool hasLent() const;
    // code is one of the spare codes (lent or free).
    bool isLent(int code) const;

    // The key symbol of a character (line breaks and tabs as the Return and Tab keys); 0 for a
    // character that is not typed.
    static quint32 keysymFor(uint cp);

  private:
    struct Lent {
        quint8 code;
        int lastChange;  // the number of changes made when it was last pressed; -1 for never
    };
    bool strokeOn(int code, quint32 sym, KeyStroke* out) const;
    bool findStatic(quint32 sym, KeyStroke* out);
    void apply(const KeyAssignment& a);
    bool widen(KeyAssignment* a, quint32 sym, KeyStroke* stroke);

    KeyboardLayout layout_;
    QVector<Lent> lent_;               // spare codes: lent ones and empty ones
    QHash<quint32, int> staticCache_;  // sym -> index into staticStrokes_, -1 when missing
    QVector<KeyStroke> staticStrokes_;
    int changes_ = 0;  // changes made so far
};
