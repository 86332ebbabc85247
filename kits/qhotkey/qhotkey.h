#pragma once

#include <QObject>

// A system-wide hotkey: while registered, pressing the key with exactly the given modifiers
// anywhere on the desktop emits activated(), whichever window has the focus. Caps Lock and
// Num Lock do not matter. Registration fails when another program already holds the key.
class QHotkey : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool registered READ isRegistered WRITE setRegistered NOTIFY registeredChanged)

  public:
    explicit QHotkey(QObject* parent = nullptr);
    QHotkey(Qt::Key key, Qt::KeyboardModifiers modifiers, bool autoRegister,
            QObject* parent = nullptr);
    ~QHotkey() override;

    Qt::Key keyCode() const { return key_; }
    Qt::KeyboardModifiers modifiers() const { return modifiers_; }
    bool isRegistered() const { return registered_; }

    // Changes the key; a registered hotkey is registered again with the new key (and stays
    // unregistered when that fails). Returns whether the hotkey is registered afterwards when it
    // was before, true otherwise.
    bool setShortcut(Qt::Key key, Qt::KeyboardModifiers modifiers);

  public slots:
    // Returns whether the hotkey ends up in the requested state. Unregistering always succeeds.
    bool setRegistered(bool registered);

  signals:
    void activated();
    void registeredChanged(bool registered);

  private:
    friend class X11KeyGrabber;

    Qt::Key key_ = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers_ = Qt::NoModifier;
    bool registered_ = false;
};
