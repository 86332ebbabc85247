/*
 * Keeps a hotkey's registered flag in step with the process-wide X11KeyGrabber, which does the
 * grabbing and emits activated() on the hotkey.
 */
#include "kits/qhotkey/qhotkey.h"

#include "kits/qhotkey/x11_key_grabber.h"

QHotkey::QHotkey(Qt::Key key, Qt::KeyboardModifiers modifiers, bool autoRegister, QObject* parent)
    : QObject(parent), key_(key), modifiers_(modifiers) {
    if (autoRegister) {
        setRegistered(true);
    }
}

QHotkey::~QHotkey() {
    if (registered_) {
        X11KeyGrabber::instance().release(this);
    }
}

bool QHotkey::setRegistered(bool registered) {
    if (registered == registered_) {
        return true;
    }
    if (registered) {
        // On refusal the flag stays false and no signal goes out, so a later call tries again.
        if (key_ == Qt::Key_unknown || !X11KeyGrabber::instance().acquire(this)) {
            return false;
        }
    } else {
        X11KeyGrabber::instance().release(this);
    }
    registered_ = registered;
    emit registeredChanged(registered_);
    return true;
}
