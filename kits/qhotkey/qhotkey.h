#pragma once

#include <QObject>

// A system-wide hotkey: while registered, pressing the key with exactly the given modifiers
// anywhere on the desktop emits activated(), whichever window has the focus. Caps Lock and
// Num Lock do not matter. Registration fails when another program already holds the key.
class QHotkey : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool registered READ isRegistered WRITE setRegistered NOTIFY registeredChanged)

  public:
    QHotkey(Qt::Key key, Qt::KeyboardModifiers modifiers, bool autoRegister,
            QObject* parent = nullptr);
    ~QHotkey() override;

    Qt::Key keyCode() const { return key_; }
    Qt::KeyboardModifiers modifiers() const { return modifiers_; }
    bool isRegistered() const { return registered_; }

  public slots:
    // Returns whether the hotkey ends up in the requested state. Unregistering always succeeds.
    bool setRegistered(bool registered);

  signals:
    void activated();
    void registeredChanged(bool registered);

  private:
    Qt::Key key_ = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers_ = Qt::NoModifier;
    bool registered_ = false;
};
