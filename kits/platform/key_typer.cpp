#include "kits/platform/key_typer.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <climits>

namespace {

// A key to press and the modifier keys to hold around it.
struct Stroke {
    KeyCode code = 0;
    QVector<KeyCode> modifiers;
};

}  // namespace

struct KeyTyper::Impl {
    Display* display = nullptr;
    bool unusable = false;
    // Spare key codes borrowed from the layout: the symbols each one carries now (its two shift
    // levels: a cased letter's lower and upper forms, else the symbol twice), in order of last
    // use (least recent first).
    struct Borrowed {
        KeyCode code;
        KeySym levels[2];
        qint64 used_at;  // on clock, when its last key event was sent
        bool carries(KeySym sym) const { return levels[0] == sym || levels[1] == sym; }
    };
    QVector<Borrowed> borrowed;
    QElapsedTimer clock;
    // How long a lent key code keeps its symbol after its last key event before it may carry
    // another one.
    qint64 reuse_delay_ms = 200;

    Impl() { clock.start(); }

    ~Impl() {
        if (display) {
            XCloseDisplay(display);
        }
    }

    // The modifier key codes that set the modifier bits of mask, or false when one has none.
    static bool modifierKeys(XModifierKeymap* modmap, unsigned int mask, QVector<KeyCode>* out) {
        for (int bit = 0; bit < 8; ++bit) {
            if (!(mask & (1u << bit))) {
                continue;
            }
            KeyCode found = 0;
            for (int i = 0; i < modmap->max_keypermod && !found; ++i) {
                found = modmap->modifiermap[bit * modmap->max_keypermod + i];
            }
            if (!found) {
                return false;
            }
            out->append(found);
        }
        return true;
    }

    // The shift level a key of this type shows with the given modifiers down.
    static int levelFor(XkbKeyTypePtr type, unsigned int mods) {
        const unsigned int relevant = mods & type->mods.mask;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& e = type->map[i];
            if (e.active && e.mods.mask == relevant) {
                return e.level;
            }
        }
        return 0;
    }

    // Finds sym in the current group of the layout: the key, and the fewest extra modifiers that
    // bring that key to the symbol's level given the modifiers already in effect (Caps Lock, Num
    // Lock). Lock itself is never pressed: it toggles.
    static bool findInLayout(XkbDescPtr xkb, XModifierKeymap* modmap, const XkbStateRec& state,
                             KeySym sym, Stroke* stroke, int first = 0, int last = 255) {
        int best = INT_MAX;
        for (int kc = std::max<int>(first, xkb->min_key_code);
             kc <= std::min<int>(last, xkb->max_key_code); ++kc) {
            const int groups = XkbKeyNumGroups(xkb, kc);
            if (groups == 0) {
                continue;
            }
            const int group = state.group % groups;
            XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
            const int width = XkbKeyGroupWidth(xkb, kc, group);
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(xkb, kc, level, group) != sym) {
                    continue;
                }
                QVector<unsigned int> candidates{0};
                for (int i = 0; i < type->map_count; ++i) {
                    if (type->map[i].active) {
                        candidates.append(type->map[i].mods.mask & ~LockMask);
                    }
                }
                for (unsigned int extra : candidates) {
                    if (levelFor(type, extra | state.mods) != level) {
                        continue;
                    }
                    // Modifiers already down need no press.
                    const unsigned int toPress = extra & ~state.mods;
                    QVector<KeyCode> keys;
                    if (!modifierKeys(modmap, toPress, &keys)) {
                        continue;
                    }
                    if (keys.size() < best) {
                        best = keys.size();
                        stroke->code = static_cast<KeyCode>(kc);
                        stroke->modifiers = keys;
                    }
                }
            }
        }
        return best != INT_MAX;
    }

    // A key code without any symbol in the layout, not borrowed already; 0 when there is none.
    KeyCode freeSpare(XkbDescPtr xkb) const {
        for (int kc = xkb->max_key_code; kc >= xkb->min_key_code; --kc) {
            bool borrowedAlready = std::any_of(borrowed.begin(), borrowed.end(),
                                               [kc](const Borrowed& b) { return b.code == kc; });
            if (borrowedAlready) {
                continue;
            }
            const int n = XkbKeyNumSyms(xkb, kc);
            bool empty = true;
            for (int i = 0; i < n && empty; ++i) {
                empty = XkbKeySym(xkb, kc, i) == NoSymbol;
            }
            if (empty) {
                return static_cast<KeyCode>(kc);
            }
        }
        return 0;
    }

    // Forgets borrowed codes that lost their mapping since the last call (a layout switch
    // replaces the whole map). Run on a map read before this call borrows anything.
    void forgetLost(XkbDescPtr xkb) {
        for (int i = borrowed.size() - 1; i >= 0; --i) {
            const KeyCode code = borrowed[i].code;
            if (XkbKeyNumSyms(xkb, code) == 0 || XkbKeySym(xkb, code, 0) != borrowed[i].levels[0]) {
                borrowed.removeAt(i);
            }
        }
    }

    // A key code that types sym: one lent for it already (a cased letter's key carries both its
    // forms), else a spare key code mapped to it now. When every spare code is lent and the least
    // recently used one was pressed less than reuse_delay_ms ago, 0 with *waitMs set to the
    // time left: a receiver reads a key through the mapping it holds when it handles the event,
    // so a key must not change its symbol before the receivers have had time to read it.
    KeyCode borrow(XkbDescPtr xkb, KeySym sym, qint64* waitMs) {
        *waitMs = 0;
        const qint64 now = clock.elapsed();
        for (int i = 0; i < borrowed.size(); ++i) {
            if (borrowed[i].carries(sym)) {
                Borrowed b = borrowed.takeAt(i);
                b.used_at = now;
                borrowed.append(b);
                return b.code;
            }
        }
        KeyCode code = freeSpare(xkb);
        if (!code) {
            if (borrowed.isEmpty()) {
                return 0;
            }
            const qint64 idle = now - borrowed.first().used_at;
            if (idle < reuse_delay_ms) {
                *waitMs = reuse_delay_ms - idle;
                return 0;
            }
            code = borrowed.takeFirst().code;
        }
        // A letter with a case gets its lower and upper forms, so that the server gives the key
        // a type that takes Caps Lock into account; programs would otherwise apply Caps Lock to
        // it on their own and change its case.
        const KeySym lower = xkb_keysym_to_lower(sym);
        const KeySym upper = xkb_keysym_to_upper(sym);
        KeySym syms[2] = {sym, sym};
        if (lower != upper) {
            syms[0] = lower;
            syms[1] = upper;
        }
        XChangeKeyboardMapping(display, code, 2, syms, 1);
        resyncLocks();
        XSync(display, False);
        borrowed.append(Borrowed{code, {syms[0], syms[1]}, now});
        return code;
    }

    // A client that reloads its keyboard map after a mapping change (Qt does) starts over with
    // no locked modifiers or group, and types the next letter under Caps Lock in the wrong case
    // until the state changes. Releasing and re-taking the locks makes the server send that
    // change, without a key event that a program might bind.
    void resyncLocks() {
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
            return;
        }
        if (state.locked_mods) {
            XkbLockModifiers(display, XkbUseCoreKbd, state.locked_mods, 0);
            XkbLockModifiers(display, XkbUseCoreKbd, state.locked_mods, state.locked_mods);
        }
        if (state.locked_group) {
            XkbLockGroup(display, XkbUseCoreKbd, 0);
            XkbLockGroup(display, XkbUseCoreKbd, state.locked_group);
        }
    }

    void restoreAll() {
        if (!display) {
            return;
        }
        for (const Borrowed& b : borrowed) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display, b.code, 1, &none, 1);
        }
        if (!borrowed.isEmpty()) {
            resyncLocks();
        }
        borrowed.clear();
        XSync(display, False);
    }
};

KeyTyper& KeyTyper::instance() {
    static KeyTyper typer;
    return typer;
}

KeyTyper::KeyTyper() : impl_(std::make_unique<Impl>()) {
    restore_timer_.setSingleShot(true);
    connect(&restore_timer_, &QTimer::timeout, this, &KeyTyper::restoreSpareKeys);
    continue_timer_.setSingleShot(true);
    connect(&continue_timer_, &QTimer::timeout, this, &KeyTyper::continueTyping);
}

KeyTyper::~KeyTyper() {
    QMutexLocker locker(&mutex_);
    impl_->restoreAll();
}

bool KeyTyper::ensureDisplay() {
    if (impl_->display) {
        return true;
    }
    if (impl_->unusable) {
        return false;
    }
    impl_->display = XOpenDisplay(nullptr);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!impl_->display || !XTestQueryExtension(impl_->display, &event, &error, &major, &minor)) {
        qWarning() << "typing unavailable: no X display with the XTest extension";
        if (impl_->display) {
            XCloseDisplay(impl_->display);
            impl_->display = nullptr;
        }
        impl_->unusable = true;
        return false;
    }
    return true;
}

bool KeyTyper::typeCodePoints(const QVector<uint>& codePoints) {
    QMutexLocker locker(&mutex_);
    if (codePoints.isEmpty()) {
        return true;
    }
    if (!ensureDisplay()) {
        return false;
    }
    // Text that waits for lent keys goes first; this text follows it.
    pending_ += codePoints;
    if (!continuing_) {
        typePending();
    }
    return true;
}

void KeyTyper::continueTyping() {
    QMutexLocker locker(&mutex_);
    continuing_ = false;
    typePending();
}

void KeyTyper::typePending() {
    Display* dpy = impl_->display;
    XkbDescPtr xkb = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
    XModifierKeymap* modmap = XGetModifierMapping(dpy);
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    if (!xkb || !modmap) {
        if (xkb) {
            XkbFreeKeyboard(xkb, 0, True);
        }
        if (modmap) {
            XFreeModifiermap(modmap);
        }
        qWarning() << "typing unavailable: the keyboard map cannot be read";
        pending_.clear();
        return;
    }

    impl_->forgetLost(xkb);
    bool usedSpare = false;
    qint64 waitMs = 0;
    int i = 0;
    for (; i < pending_.size(); ++i) {
        const uint cp = pending_.at(i);
        KeySym sym = NoSymbol;
        if (cp == '\n' || cp == '\r') {
            // "\r\n" is one line break.
            if (cp == '\r' && i + 1 < pending_.size() && pending_.at(i + 1) == '\n') {
                continue;
            }
            sym = XK_Return;
        } else if (cp == '\t') {
            sym = XK_Tab;
        } else if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff) {
            continue;
        } else {
            sym = xkb_utf32_to_keysym(cp);
        }
        if (sym == NoSymbol) {
            continue;
        }
        Stroke stroke;
        bool found = Impl::findInLayout(xkb, modmap, state, sym, &stroke);
        const KeySym unicodeSym = 0x01000000 | cp;
        if (!found && cp >= 0x20 && sym != unicodeSym) {
            found = Impl::findInLayout(xkb, modmap, state, unicodeSym, &stroke);
        }
        if (!found) {
            const KeyCode spare = impl_->borrow(xkb, sym, &waitMs);
            if (waitMs > 0) {
                break;  // this character and the rest once a lent key may change
            }
            if (!spare) {
                qWarning() << "typing: no key code free for U+" << Qt::hex << cp;
                continue;
            }
            usedSpare = true;
            // The borrowed key's levels as the server set them up, read back for that key.
            stroke = Stroke{spare, {}};
            if (XkbDescPtr fresh = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd)) {
                Stroke withLevel;
                if (Impl::findInLayout(fresh, modmap, state, sym, &withLevel, spare, spare)) {
                    stroke = withLevel;
                }
                XkbFreeKeyboard(fresh, 0, True);
            }
        }
        for (KeyCode m : stroke.modifiers) {
            XTestFakeKeyEvent(dpy, m, True, CurrentTime);
        }
        XTestFakeKeyEvent(dpy, stroke.code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, stroke.code, False, CurrentTime);
        for (int m = stroke.modifiers.size() - 1; m >= 0; --m) {
            XTestFakeKeyEvent(dpy, stroke.modifiers[m], False, CurrentTime);
        }
    }
    XSync(dpy, False);
    XFreeModifiermap(modmap);
    XkbFreeKeyboard(xkb, 0, True);

    pending_.remove(0, i);
    if (!pending_.isEmpty()) {
        // Every lent key was pressed just now: go on once the receivers have read them, without
        // holding up the calling thread.
        continuing_ = true;
        const int delay = static_cast<int>(waitMs);
        QMetaObject::invokeMethod(this, [this, delay] { continue_timer_.start(delay); });
    }
    if (usedSpare) {
        QMetaObject::invokeMethod(this, "scheduleRestore", Qt::AutoConnection);
    }
}

void KeyTyper::scheduleRestore() {
    restore_timer_.start(restore_delay_ms_);
}

void KeyTyper::setSpareReuseDelay(int ms) {
    QMutexLocker locker(&mutex_);
    impl_->reuse_delay_ms = ms;
}

void KeyTyper::restoreSpareKeys() {
    QMutexLocker locker(&mutex_);
    if (continuing_) {
        return;  // the rest of the text still needs its keys; given back after it
    }
    impl_->restoreAll();
}
