#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kits/qhotkey/qhotkey.h"

namespace {

// A second X client, standing in for another program that holds a key.
class OtherClient {
  public:
    OtherClient() : conn_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(conn_); }

    bool grab(quint8 keycode) {
        xcb_generic_error_t* error = xcb_request_check(
            conn_, xcb_grab_key_checked(conn_, 1, root_, 0, keycode, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }
    quint8 keycodeFor(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, count), nullptr);
        quint8 code = 0;
        if (reply) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            for (int i = 0; i < count && code == 0; ++i) {
                if (syms[i * reply->keysyms_per_keycode] == keysym) {
                    code = static_cast<quint8>(setup->min_keycode + i);
                }
            }
        }
        std::free(reply);
        return code;
    }
    void ungrab(quint8 keycode) {
        xcb_ungrab_key(conn_, keycode, root_, 0);
        sync();
    }
    // While a client holds the server, the server reads no other client's requests.
    void grabServer() {
        xcb_grab_server(conn_);
        sync();
    }
    void ungrabServer() {
        xcb_ungrab_server(conn_);
        sync();
    }

  private:
    void sync() {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
};

void pressKeys(const QString& keys) {
    QCOMPARE(QProcess::execute("xdotool", {"key", keys}), 0);
}

}  // namespace

class TestQHotkey : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void escapeFiresAnywhere();
    void locksDoNotMatter_data();
    void locksDoNotMatter();
    void modifiersMustMatch();
    void keyHeldByAnotherClientIsNotRegistered();
    void unregisterFreesTheKey();
    void keyIsFreeOnceReleaseReturns_data();
    void keyIsFreeOnceReleaseReturns();
    void sharedKeyStaysGrabbedUntilTheLastGoes();

  private:
    quint8 escapeCode_ = 0;
};

void TestQHotkey::initTestCase() {
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    // The key code of Escape in this server's map, as the other client needs it.
    escapeCode_ = OtherClient().keycodeFor(0xff1b);
    QVERIFY(escapeCode_ != 0);
}

void TestQHotkey::escapeFiresAnywhere() {
    QHotkey hotkey(Qt::Key_Escape, Qt::NoModifier, true);
    QVERIFY(hotkey.isRegistered());
    QSignalSpy activated(&hotkey, &QHotkey::activated);
    pressKeys("Escape");
    QVERIFY(activated.wait(10000) || activated.count() == 1);
    QCOMPARE(activated.count(), 1);
}

void TestQHotkey::locksDoNotMatter_data() {
    QTest::addColumn<QString>("lock");
    QTest::newRow("Num Lock on") << "Num_Lock";
    QTest::newRow("Caps Lock on") << "Caps_Lock";
}

void TestQHotkey::locksDoNotMatter() {
    QFETCH(QString, lock);
    QHotkey hotkey(Qt::Key_Escape, Qt::NoModifier, true);
    QVERIFY(hotkey.isRegistered());
    QSignalSpy activated(&hotkey, &QHotkey::activated);
    pressKeys(lock);  // switched on
    pressKeys("Escape");
    const bool fired = activated.wait(10000) || activated.count() == 1;
    pressKeys(lock);  // and off again for the next test
    QVERIFY(fired);
}

void TestQHotkey::modifiersMustMatch() {
    QHotkey withModifiers(Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, true);
    QHotkey marker(Qt::Key_Escape, Qt::NoModifier, true);
    QVERIFY(withModifiers.isRegistered());
    QVERIFY(marker.isRegistered());
    QSignalSpy f5(&withModifiers, &QHotkey::activated);
    QSignalSpy escape(&marker, &QHotkey::activated);
    // F5 alone and with Control only must not fire; the Escape after them marks that the
    // server has delivered everything before it.
    pressKeys("F5");
    pressKeys("ctrl+F5");
    pressKeys("Escape");
    QVERIFY(escape.wait(10000) || escape.count() == 1);
    QCOMPARE(f5.count(), 0);
    pressKeys("ctrl+shift+F5");
    QVERIFY(f5.wait(10000) || f5.count() == 1);
}

void TestQHotkey::keyHeldByAnotherClientIsNotRegistered() {
    OtherClient other;
    QVERIFY(other.grab(escapeCode_));
    QHotkey hotkey(Qt::Key_Escape, Qt::NoModifier, false);
    QSignalSpy changed(&hotkey, &QHotkey::registeredChanged);
    QVERIFY(!hotkey.setRegistered(true));
    QVERIFY(!hotkey.isRegistered());
    QCOMPARE(changed.count(), 0);
    QHotkey automatic(Qt::Key_Escape, Qt::NoModifier, true);
    QVERIFY(!automatic.isRegistered());
    // Once the other program lets go, the key can be had.
    other.ungrab(escapeCode_);
    QVERIFY(hotkey.setRegistered(true));
    QVERIFY(hotkey.isRegistered());
    QCOMPARE(changed.count(), 1);
}

void TestQHotkey::unregisterFreesTheKey() {
    OtherClient other;
    {
        QHotkey hotkey(Qt::Key_Escape, Qt::NoModifier, true);
        QVERIFY(hotkey.isRegistered());
        QVERIFY(!other.grab(escapeCode_));
        QVERIFY(hotkey.setRegistered(false));
        QVERIFY(!hotkey.isRegistered());
        QVERIFY(other.grab(escapeCode_));
        other.ungrab(escapeCode_);
        QVERIFY(hotkey.setRegistered(true));
        QVERIFY(!other.grab(escapeCode_));
    }
    // Deleting a registered hotkey frees the key too.
    QVERIFY(other.grab(escapeCode_));
    other.ungrab(escapeCode_);
}

void TestQHotkey::keyIsFreeOnceReleaseReturns_data() {
    QTest::addColumn<bool>("deleteIt");
    QTest::newRow("unregistered") << false;
    QTest::newRow("deleted") << true;
}

// Another program that asks for the key right after we let it go must get it, however busy the
// server is. The other client holds the whole server, so our requests wait unread until it lets
// go, a moment later, from a thread of its own; its own grab is served at once.
void TestQHotkey::keyIsFreeOnceReleaseReturns() {
    QFETCH(bool, deleteIt);
    OtherClient other;
    auto hotkey = std::make_unique<QHotkey>(Qt::Key_Escape, Qt::NoModifier, true);
    QVERIFY(hotkey->isRegistered());
    other.grabServer();
    std::thread letGo([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.ungrabServer();
    });
    if (deleteIt) {
        hotkey.reset();
    } else {
        hotkey->setRegistered(false);
    }
    const bool grabbed = other.grab(escapeCode_);
    letGo.join();
    QVERIFY(grabbed);
    other.ungrab(escapeCode_);
}

void TestQHotkey::sharedKeyStaysGrabbedUntilTheLastGoes() {
    OtherClient other;
    QHotkey first(Qt::Key_Escape, Qt::NoModifier, true);
    QHotkey second(Qt::Key_Escape, Qt::NoModifier, true);
    QVERIFY(first.isRegistered());
    QVERIFY(second.isRegistered());
    first.setRegistered(false);
    QVERIFY(!other.grab(escapeCode_));
    QSignalSpy activated(&second, &QHotkey::activated);
    QSignalSpy notActivated(&first, &QHotkey::activated);
    pressKeys("Escape");
    QVERIFY(activated.wait(10000) || activated.count() == 1);
    QCOMPARE(notActivated.count(), 0);
    second.setRegistered(false);
    QVERIFY(other.grab(escapeCode_));
    other.ungrab(escapeCode_);
}

QTEST_MAIN(TestQHotkey)
#include "test_qhotkey.moc"
