#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QVector>
#include <Qt>

class QHotkey;

// The one owner of this process's passive key grabs on the X11 root window. Several hotkeys
// may share a key: the server sees a single grab, released with the last of them. Key presses
// arrive on Qt's own X connection and are picked out in its native event filter.
class X11KeyGrabber : public QAbstractNativeEventFilter {
  public:
    static X11KeyGrabber& instance();

    X11KeyGrabber(const X11KeyGrabber&) = delete;
    X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

    // Grabs the hotkey's key on the root window. False (and a log line) when the key has no key
    // code in the current keyboard map, when there is no X11 connection, or when the server
    // refuses the grab because another client holds it.
    bool acquire(QHotkey* hotkey);
    // Drops the hotkey; the grab goes when no other hotkey of this process uses the key.
    void release(QHotkey* hotkey);

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    // The X keysym for a Qt key, 0 when there is none.
    static quint32 keysymForKey(Qt::Key key);
    // The X modifier mask (Shift, Control, Mod1 for Alt, Mod4 for Meta).
    static quint16 modifierMaskFor(Qt::KeyboardModifiers modifiers);

  private:
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0;
        QVector<quint16> variants;  // the modifier masks actually grabbed (with Lock, NumLock)
        QList<QHotkey*> hotkeys;
    };

    X11KeyGrabber() = default;
    ~X11KeyGrabber() override;

    quint8 keycodeForKeysym(quint32 keysym) const;
    quint16 numLockMask() const;
    void ensureFilter();

    QList<Grab> grabs_;
    bool filterInstalled_ = false;
};
