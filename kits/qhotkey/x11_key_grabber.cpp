/*
 * Turns a Qt key and its modifiers into an X11 key code and mask, grabs them on the root window
 * and passes matching presses back to the hotkeys. acquire and release keep the list of grabs, one
 * entry per key code and mask, and the native event filter reads the same list to find whom to
 * notify. The filter goes in with the first successful grab and stays until the grabber is
 * destroyed. Making a new grab and dropping the last hotkey of one both block until the X server
 * has answered.
 */
#include "kits/qhotkey/x11_key_grabber.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QX11Info>
#include <cstdlib>
#include <memory>

#include "kits/qhotkey/qhotkey.h"

namespace {

Q_LOGGING_CATEGORY(lcHotkey, "zephrin.hotkey")

constexpr quint32 kNumLockKeysym = 0xff7f;
// Bits of a key event's state that are not modifiers: the buttons and the keyboard group of XKB.
constexpr quint16 kNonModifierStateBits = 0x1f00 | 0x6000;

// xcb allocates replies and errors with malloc, so they must go back through free and not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Drops the grabs of a key and waits until the server has done so: a flush only hands the
// requests to the socket, and another program asking for the key just after could still be
// refused while they wait there unread.
void ungrabAndWait(xcb_connection_t* conn, xcb_window_t root, quint8 keycode,
                   const QVector<quint16>& masks) {
    QVector<xcb_void_cookie_t> cookies;
    for (quint16 mask : masks) {
        cookies.append(xcb_ungrab_key_checked(conn, keycode, root, mask));
    }
    // Every ungrab is sent before the first wait, which saves a round trip per mask. The errors
    // are only freed: the wait itself is what matters.
    for (const xcb_void_cookie_t& cookie : cookies) {
        XcbReply<xcb_generic_error_t>(xcb_request_check(conn, cookie));
    }
}

}  // namespace

X11KeyGrabber& X11KeyGrabber::instance() {
    static X11KeyGrabber grabber;
    return grabber;
}

X11KeyGrabber::~X11KeyGrabber() {
    // The grabber is a function static, so it can outlive the application object; then there is
    // nothing left to remove the filter from.
    if (filterInstalled_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

quint32 X11KeyGrabber::keysymForKey(Qt::Key key) {
    switch (key) {
        case Qt::Key_Escape:
            return 0xff1b;
        case Qt::Key_Tab:
            return 0xff09;
        case Qt::Key_Backspace:
            return 0xff08;
        case Qt::Key_Return:
            return 0xff0d;
        case Qt::Key_Enter:
            return 0xff8d;
        case Qt::Key_Insert:
            return 0xff63;
        case Qt::Key_Delete:
            return 0xffff;
        case Qt::Key_Pause:
            return 0xff13;
        case Qt::Key_Print:
            return 0xff61;
        case Qt::Key_Home:
            return 0xff50;
        case Qt::Key_End:
            return 0xff57;
        case Qt::Key_Left:
            return 0xff51;
        case Qt::Key_Up:
            return 0xff52;
        case Qt::Key_Right:
            return 0xff53;
        case Qt::Key_Down:
            return 0xff54;
        case Qt::Key_PageUp:
            return 0xff55;
        case Qt::Key_PageDown:
            return 0xff56;
        case Qt::Key_Space:
            return 0x0020;
        default:
            break;
    }
    // X numbers F1 to F35 without gaps, so F5 gives 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return 0xffbe + static_cast<quint32>(key - Qt::Key_F1);
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // The keyboard map lists letters by their lower-case keysym.
        return static_cast<quint32>(key - Qt::Key_A) + 'a';
    }
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        // Printable ASCII: keysym and Qt key share the code.
        return static_cast<quint32>(key);
    }
    // On 0, acquire gives up without asking the server for the keyboard map.
    return 0;
}

// Control with Alt gives 0x04 | 0x08 = 0x0c. Other Qt modifiers, such as the keypad flag, are
// dropped, so hotkeys that differ only in those share one grab.
quint16 X11KeyGrabber::modifierMaskFor(Qt::KeyboardModifiers modifiers) {
    quint16 mask = 0;
    if (modifiers & Qt::ShiftModifier) {
        mask |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers & Qt::ControlModifier) {
        mask |= XCB_MOD_MASK_CONTROL;
    }
    if (modifiers & Qt::AltModifier) {
        mask |= XCB_MOD_MASK_1;
    }
    if (modifiers & Qt::MetaModifier) {
        mask |= XCB_MOD_MASK_4;
    }
    return mask;
}

// Reads the whole keyboard map afresh on each call, so a new grab follows the current layout,
// while existing grabs keep the key code they were made with.
quint8 X11KeyGrabber::keycodeForKeysym(quint32 keysym) const {
    xcb_connection_t* conn = QX11Info::connection();
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const quint8 first = setup->min_keycode;
    // X key codes lie between 8 and 255, so the count is at most 248 and fits the cast to quint8.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, first, static_cast<quint8>(count)), nullptr));
    if (!reply) {
        return 0;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perCode = reply->keysyms_per_keycode;
    // Prefer a key that gives the symbol without a shift level, then any level.
    for (int column = 0; column < perCode; ++column) {
        // The reply is a flat table with perCode symbols for each key. With first 8 and perCode 7,
        // key code 38 at column 0 is entry (38 - 8) * 7 = 210.
        for (int i = 0; i < count; ++i) {
            if (syms[i * perCode + column] == keysym) {
                return static_cast<quint8>(first + i);
            }
        }
    }
    return 0;
}

// The modifier bit of Num Lock depends on the keyboard setup, so it is looked up. A result of 0
// (no such key, not bound, no reply) makes acquire grab no separate Num Lock variants.
quint16 X11KeyGrabber::numLockMask() const {
    const quint8 numLockCode = keycodeForKeysym(kNumLockKeysym);
    if (numLockCode == 0) {
        return 0;
    }
    xcb_connection_t* conn = QX11Info::connection();
    XcbReply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
    if (!reply) {
        return 0;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    // The rows are Shift, Lock, Control and Mod1 to Mod5, in the order of the mask bits. A hit in
    // row 4 gives 1 << 4 = 0x10, which is Mod2.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (codes[modifier * perModifier + i] == numLockCode) {
                return static_cast<quint16>(1u << modifier);
            }
        }
    }
    return 0;
}

void X11KeyGrabber::ensureFilter() {
    // Without an application object the flag stays false, so the next new grab tries again.
    if (!filterInstalled_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filterInstalled_ = true;
    }
}

bool X11KeyGrabber::acquire(QHotkey* hotkey) {
    if (!QX11Info::isPlatformX11() || !QX11Info::connection()) {
        qCWarning(lcHotkey) << "Global hotkeys need an X11 display; not registered.";
        return false;
    }
    const quint32 keysym = keysymForKey(hotkey->keyCode());
    const quint8 keycode = keysym ? keycodeForKeysym(keysym) : 0;
    if (keycode == 0) {
        qCWarning(lcHotkey) << "No key code for hotkey key" << hotkey->keyCode();
        return false;
    }
    const quint16 modifiers = modifierMaskFor(hotkey->modifiers());

    // A key this process already holds needs no new request: the hotkey joins the existing entry.
    // The contains check keeps a hotkey from being listed, and so activated, twice.
    for (Grab& grab : grabs_) {
        if (grab.keycode == keycode && grab.modifiers == modifiers) {
            if (!grab.hotkeys.contains(hotkey)) {
                grab.hotkeys.append(hotkey);
            }
            return true;
        }
    }

    // Caps Lock and Num Lock are modifiers to the server: grab every combination of them, so
    // that the key works whatever their state.
    const quint16 numLock = numLockMask();
    QVector<quint16> variants;
    // Control with Num Lock on Mod2 gives 0x04, 0x06, 0x14 and 0x16. When numLock is 0 the last
    // two repeat the first two, and the contains check drops them.
    for (quint16 extra :
         {quint16(0), quint16(XCB_MOD_MASK_LOCK), numLock, quint16(XCB_MOD_MASK_LOCK | numLock)}) {
        const quint16 mask = modifiers | extra;
        if (!variants.contains(mask)) {
            variants.append(mask);
        }
    }

    xcb_connection_t* conn = QX11Info::connection();
    const xcb_window_t root = QX11Info::appRootWindow();
    QVector<xcb_void_cookie_t> cookies;
    // Checked requests tie each refusal to its cookie, so it is read below instead of turning up
    // in the event queue.
    for (quint16 mask : variants) {
        cookies.append(xcb_grab_key_checked(conn, 1, root, mask, keycode, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
    }
    QVector<quint16> granted;
    int refusedError = 0;
    // cookies[i] belongs to variants[i]. The server may grant some masks and refuse others, so the
    // granted ones are noted for the rollback.
    for (int i = 0; i < cookies.size(); ++i) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(conn, cookies[i]));
        if (error) {
            refusedError = error->error_code;
        } else {
            granted.append(variants[i]);
        }
    }
    // All or nothing: a partial grab would leave a hotkey that works only in some Lock states. If
    // several masks were refused, the log shows the last error code.
    if (refusedError != 0) {
        ungrabAndWait(conn, root, keycode, granted);
        qCWarning(lcHotkey) << "The X server refused the grab of key code" << keycode
                            << "with modifiers" << modifiers << "(error" << refusedError
                            << "); another program probably holds it.";
        return false;
    }
    xcb_flush(conn);
    ensureFilter();
    // The entry is added only after every variant was granted, so the filter and release can take
    // its masks as held.
    Grab grab;
    grab.keycode = keycode;
    grab.modifiers = modifiers;
    grab.variants = variants;
    grab.hotkeys.append(hotkey);
    grabs_.append(grab);
    return true;
}

void X11KeyGrabber::release(QHotkey* hotkey) {
    for (int i = 0; i < grabs_.size(); ++i) {
        Grab& grab = grabs_[i];
        // Skips grabs that never had this hotkey (removeAll returns 0) and grabs that other
        // hotkeys still use.
        if (!grab.hotkeys.removeAll(hotkey) || !grab.hotkeys.isEmpty()) {
            continue;
        }
        // Even with no connection left to ungrab on, the entry is removed below, so no pointer to
        // the hotkey stays behind.
        xcb_connection_t* conn = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
        if (conn) {
            ungrabAndWait(conn, QX11Info::appRootWindow(), grab.keycode, grab.variants);
        }
        grabs_.removeAt(i);
        return;
    }
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, long* result) {
    Q_UNUSED(result)
    if (grabs_.isEmpty() || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client's request, so it is masked off before
    // the type is compared.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) {
        return false;
    }
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // Presses from the root grabs name the root as their event window; presses meant for the
    // application's own windows pass on to Qt.
    if (press->event != QX11Info::appRootWindow()) {
        return false;
    }
    // The grab's own variants say which Lock and NumLock states belong to it; asking the server
    // for the NumLock modifier here would cost two round trips on every press.
    const quint16 state = press->state & ~kNonModifierStateBits;
    for (const Grab& grab : grabs_) {
        // The state must equal a grabbed mask exactly. For a Control grab with Num Lock on Mod2,
        // 0x14 matches, but 0x05 (Shift added) does not.
        if (grab.keycode == press->detail && grab.variants.contains(state)) {
            // A slot may unregister or delete hotkeys and so change the list: emit on guarded
            // copies.
            QList<QPointer<QHotkey>> hotkeys;
            for (QHotkey* hotkey : grab.hotkeys) {
                hotkeys.append(hotkey);
            }
            // After the first emit, grab may refer to a removed entry, so only the copies are used
            // from here on. Deleted hotkeys show up as null.
            for (const QPointer<QHotkey>& hotkey : hotkeys) {
                if (hotkey) {
                    emit hotkey->activated();
                }
            }
            // Returning true ends the handling of this press, so Qt does not process it further.
            return true;
        }
    }
    return false;
}
