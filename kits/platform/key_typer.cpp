#include "kits/platform/key_typer.h"

#include <QDebug>
#include <QElapsedTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <climits>

namespace {

// A step of typing sends at most this much before it lets the event loop run again.
constexpr qint64 kSliceMs = 8;
// How long typing waits for the focused window to answer a ping before it goes on regardless.
constexpr qint64 kPingTimeoutMs = 3000;

}  // namespace

struct KeyTyper::Impl {
    Display* display = nullptr;
    bool unusable = false;
    XkbDescPtr xkb = nullptr;  // the server's map as read, with this typer's changes applied
    KeyPlanner planner;
    QElapsedTimer clock;
    std::array<qint64, 256> last_press;  // on clock, per key code
    Atom wm_protocols = None;
    Atom net_wm_ping = None;
    bool root_selected = false;
    // Pings to the focused window carry increasing stamps; it answers them in order.
    long sent_stamp = 0;       // the last one sent
    long answered_stamp = 0;   // the last one answered
    long stamp_at_change = 0;  // the last one sent before the latest keymap change
    Window ping_window = None;
    // The focused window does not answer pings: rest and settle times stand in for the answers.
    bool no_answers = false;

    Impl() {
        clock.start();
        last_press.fill(LLONG_MIN / 2);
    }

    ~Impl() {
        freeMap();
        if (display) {
            XCloseDisplay(display);
        }
    }

    void freeMap() {
        if (xkb) {
            XkbFreeKeyboard(xkb, 0, True);
            xkb = nullptr;
        }
    }

    // Reads the server's map, modifier keys and state into the planner.
    bool loadLayout() {
        freeMap();
        xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
        XModifierKeymap* modmap = XGetModifierMapping(display);
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        if (!xkb || !xkb->map || !modmap) {
            if (modmap) {
                XFreeModifiermap(modmap);
            }
            freeMap();
            return false;
        }
        KeyboardLayout layout;
        layout.minKey = xkb->min_key_code;
        layout.maxKey = xkb->max_key_code;
        for (int t = 0; t < xkb->map->num_types; ++t) {
            const XkbKeyTypeRec& type = xkb->map->types[t];
            KeyboardLayout::Type out;
            out.mask = type.mods.mask;
            for (int i = 0; i < type.map_count; ++i) {
                if (type.map[i].active) {
                    out.entries.append({type.map[i].mods.mask, type.map[i].level});
                }
            }
            layout.types.append(out);
        }
        for (int kc = layout.minKey; kc <= layout.maxKey; ++kc) {
            KeyboardLayout::Key& key = layout.keys[kc];
            for (int g = 0; g < XkbKeyNumGroups(xkb, kc); ++g) {
                KeyboardLayout::Group group;
                group.type = XkbKeyKeyTypeIndex(xkb, kc, g);
                for (int level = 0; level < XkbKeyGroupWidth(xkb, kc, g); ++level) {
                    group.syms.append(static_cast<quint32>(XkbKeySymEntry(xkb, kc, level, g)));
                }
                key.groups.append(group);
            }
        }
        // A modifier bit may also be set by keys that do more (Mode_switch changes the group):
        // the plain modifier keys go first.
        auto plain = [&layout](int code) {
            const auto& groups = layout.keys.at(code).groups;
            const quint32 sym =
                groups.isEmpty() || groups[0].syms.isEmpty() ? 0 : groups[0].syms[0];
            return (sym >= XK_Shift_L && sym <= XK_Hyper_R) || sym == XK_ISO_Level3_Shift ||
                   sym == XK_Num_Lock;
        };
        for (int bit = 0; bit < 8; ++bit) {
            QVector<quint8> others;
            for (int i = 0; i < modmap->max_keypermod; ++i) {
                const KeyCode code = modmap->modifiermap[bit * modmap->max_keypermod + i];
                if (code) {
                    (plain(code) ? layout.modifierKeys[bit] : others).append(code);
                }
            }
            layout.modifierKeys[bit] += others;
        }
        XFreeModifiermap(modmap);
        // The four-level type: Shift, AltGr (ISO_Level3_Shift's modifier) and both.
        for (int t = 0; t < xkb->map->num_types && layout.fourLevelType < 0; ++t) {
            if (xkb->map->types[t].num_levels != 4) {
                continue;
            }
            for (int bit = 3; bit < 8; ++bit) {
                const unsigned int m = 1u << bit;
                const auto& keys = layout.modifierKeys[bit];
                const auto& type = layout.types[t];
                const bool altGr =
                    !keys.isEmpty() && !layout.keys.at(keys.first()).groups.isEmpty() &&
                    layout.keys.at(keys.first()).groups[0].syms.value(0) == XK_ISO_Level3_Shift;
                auto has = [&type](unsigned int mods, int level) {
                    return std::any_of(type.entries.begin(), type.entries.end(),
                                       [=](const KeyboardLayout::Type::Entry& e) {
                                           return e.mods == mods && e.level == level;
                                       });
                };
                if (altGr && type.mask == (ShiftMask | m) && type.entries.size() == 3 &&
                    has(ShiftMask, 1) && has(m, 2) && has(ShiftMask | m, 3)) {
                    layout.fourLevelType = t;
                }
            }
        }
        layout.mods = state.mods;
        layout.group = state.group;
        planner.setLayout(layout);
        if (net_wm_ping == None) {
            wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
            net_wm_ping = XInternAtom(display, "_NET_WM_PING", False);
        }
        no_answers = pingableFocus() == None;
        return true;
    }

    // How long until every key the change re-maps has rested since its last press.
    qint64 restLeft(const QVector<KeyAssignment>& change, int restMs) const {
        const qint64 now = clock.elapsed();
        qint64 wait = 0;
        for (const KeyAssignment& a : change) {
            wait = std::max(wait, last_press[a.code] + restMs - now);
        }
        return wait;
    }

    // One keymap change over the range of the codes it maps.
    void applyChange(const QVector<KeyAssignment>& change) {
        XkbMapChangesRec changes{};
        int first = INT_MAX;
        int last = 0;
        for (const KeyAssignment& a : change) {
            const bool empty = a.syms.isEmpty();
            if (!empty && (a.type < 0 || a.type >= xkb->map->num_types)) {
                continue;
            }
            const int width = empty ? 0 : xkb->map->types[a.type].num_levels;
            KeySym* syms = XkbResizeKeySyms(xkb, a.code, width);
            if (!syms && width > 0) {
                qWarning() << "typing: key code" << a.code << "cannot be mapped";
                continue;
            }
            XkbSymMapPtr map = &xkb->map->key_sym_map[a.code];
            map->kt_index[0] = static_cast<unsigned char>(empty ? 0 : a.type);
            map->group_info = static_cast<unsigned char>(XkbSetNumGroups(0, empty ? 0 : 1));
            map->width = static_cast<unsigned char>(width);
            for (int i = 0; i < width; ++i) {
                syms[i] = i < a.syms.size() ? a.syms[i] : NoSymbol;
            }
            first = std::min<int>(first, a.code);
            last = std::max<int>(last, a.code);
        }
        if (first > last) {
            return;
        }
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(first);
        changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
        XkbChangeMap(display, xkb, &changes);
        resyncLocks();
        XSync(display, False);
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

    // The top-level window of the keyboard focus when it answers pings, else None.
    Window pingableFocus() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        const Window root = DefaultRootWindow(display);
        for (Window w = focus; w != None && w != PointerRoot && w != root;) {
            Atom* protocols = nullptr;
            int n = 0;
            if (XGetWMProtocols(display, w, &protocols, &n)) {
                const bool pings =
                    std::find(protocols, protocols + n, net_wm_ping) != protocols + n;
                XFree(protocols);
                if (pings) {
                    return w;
                }
            }
            Window rootReturn = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, w, &rootReturn, &parent, &children, &count)) {
                break;
            }
            if (children) {
                XFree(children);
            }
            w = parent;
        }
        return None;
    }

    // Asks the focused window to answer once it has handled every event sent before: a program
    // handles its events in order, so the answer means it has read the keys typed so far. False
    // when the window does not answer pings.
    bool sendPing() {
        const Window target = pingableFocus();
        if (target == None) {
            return false;
        }
        const Window root = DefaultRootWindow(display);
        if (!root_selected) {
            // The answer goes to the root window, for its structure or substructure (toolkits
            // differ).
            XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
            root_selected = true;
        }
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = wm_protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(net_wm_ping);
        // In place of a time stamp, a count: the window only sends it back.
        ev.xclient.data.l[1] = ++sent_stamp;
        ev.xclient.data.l[2] = static_cast<long>(target);
        XSendEvent(display, target, False, NoEventMask, &ev);
        XFlush(display);
        ping_window = target;
        return true;
    }

    // Reads the answers the server has passed on; true once stamp is answered.
    bool answered(long stamp) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == wm_protocols &&
                static_cast<Atom>(ev.xclient.data.l[0]) == net_wm_ping &&
                static_cast<Window>(ev.xclient.data.l[2]) == ping_window &&
                ev.xclient.data.l[1] <= sent_stamp) {
                answered_stamp = std::max(answered_stamp, ev.xclient.data.l[1]);
            }
        }
        return answered_stamp >= stamp;
    }

    void press(const KeyStroke& s) {
        for (quint8 m : s.modifiers) {
            XTestFakeKeyEvent(display, m, True, CurrentTime);
        }
        XTestFakeKeyEvent(display, s.code, True, CurrentTime);
        XTestFakeKeyEvent(display, s.code, False, CurrentTime);
        for (int m = s.modifiers.size() - 1; m >= 0; --m) {
            XTestFakeKeyEvent(display, s.modifiers[m], False, CurrentTime);
        }
        last_press[s.code] = clock.elapsed();
    }
};

KeyTyper& KeyTyper::instance() {
    static KeyTyper typer;
    return typer;
}

KeyTyper::KeyTyper() : impl_(std::make_unique<Impl>()) {
    restore_timer_.setSingleShot(true);
    connect(&restore_timer_, &QTimer::timeout, this, &KeyTyper::restoreSpareKeys);
    step_timer_.setSingleShot(true);
    connect(&step_timer_, &QTimer::timeout, this, &KeyTyper::step);
}

KeyTyper::~KeyTyper() {
    QMutexLocker locker(&mutex_);
    if (impl_->display && impl_->loadLayout()) {
        impl_->applyChange(impl_->planner.releaseAll());
    }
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
    {
        QMutexLocker locker(&mutex_);
        if (codePoints.isEmpty()) {
            return true;
        }
        if (!ensureDisplay()) {
            return false;
        }
        const bool idle = pending_.isEmpty();
        pending_ += codePoints;
        if (!idle) {
            return true;  // typed after the text before it
        }
        restore_timer_.stop();
    }
    step();
    return true;
}

void KeyTyper::step() {
    QMutexLocker locker(&mutex_);
    if (pending_.isEmpty()) {
        return;
    }
    if (!layout_loaded_) {
        if (!impl_->loadLayout()) {
            qWarning() << "typing unavailable: the keyboard map cannot be read";
            pending_.clear();
            pos_ = 0;
            return;
        }
        layout_loaded_ = true;
    }
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        if (!have_run_) {
            if (pos_ >= pending_.size()) {
                pending_.clear();
                pos_ = 0;
                layout_loaded_ = false;
                if (impl_->planner.hasLent()) {
                    restore_timer_.start(restore_delay_ms_);
                }
                return;
            }
            run_ = impl_->planner.nextRun(pending_, pos_);
            for (uint cp : run_.dropped) {
                qWarning() << "typing: no key code free for U+" << Qt::hex << cp;
            }
            have_run_ = true;
            change_applied_ = run_.change.isEmpty();
        }
        if (!change_applied_) {
            // The server has read every earlier press (XSync after each run). Before a lent key
            // changes its symbol the receiver must have read its presses too. The planner
            // re-maps keys pressed before the latest change where it can: then the answer to the
            // ping sent before that change is enough, and typing need not wait for the receiver
            // to read the run just typed. A receiver that does not answer pings gets the rest
            // time instead.
            const long needed = run_.restFirst ? impl_->sent_stamp : impl_->stamp_at_change;
            if (!impl_->no_answers && !awaitAnswer(needed)) {
                return;
            }
            if (impl_->no_answers) {
                const qint64 wait = impl_->restLeft(run_.change, rest_ms_);
                if (wait > 0) {
                    step_timer_.start(static_cast<int>(wait));
                    return;
                }
            }
            impl_->applyChange(run_.change);
            impl_->stamp_at_change = impl_->sent_stamp;
            change_applied_ = true;
            ++changes_;
            // A receiver that answers pings handles the change notice before the keys after it;
            // any other gets time to fetch the new map.
            if (impl_->no_answers && settle_ms_ > 0) {
                step_timer_.start(settle_ms_);
                return;
            }
            continue;
        }
        bool lentPressed = false;
        for (const KeyStroke& s : run_.strokes) {
            impl_->press(s);
            lentPressed = lentPressed || impl_->planner.isLent(s.code);
        }
        XSync(impl_->display, False);
        if (lentPressed && !impl_->no_answers && !impl_->sendPing()) {
            impl_->no_answers = true;
        }
        pos_ = run_.end;
        have_run_ = false;
        if (slice.elapsed() >= kSliceMs) {
            step_timer_.start(0);
            return;
        }
    }
}

bool KeyTyper::awaitAnswer(long stamp) {
    if (impl_->answered(stamp)) {
        waiting_ = false;
        return true;
    }
    if (!waiting_) {
        waiting_ = true;
        wait_clock_.start();
    } else if (wait_clock_.elapsed() > kPingTimeoutMs) {
        qWarning() << "typing: the focused window does not answer; going on after rest times";
        impl_->no_answers = true;
        waiting_ = false;
        return true;
    }
    step_timer_.start(1);
    return false;
}

void KeyTyper::restoreSpareKeys() {
    QMutexLocker locker(&mutex_);
    if (!pending_.isEmpty() || !impl_->display) {
        return;  // the rest of the text still needs its keys; given back after it
    }
    restore_timer_.stop();
    if (!impl_->loadLayout()) {
        return;
    }
    const QVector<KeyAssignment> change = impl_->planner.releaseAll();
    if (!change.isEmpty()) {
        impl_->applyChange(change);
        ++changes_;
    }
}
