// The USB receiver transport: the probe answers it accepts, and its state without a receiver.
#include "device/usb2_4_g_check_thread.h"

#include <QtTest>

class TestUsb24gCheckThread : public QObject {
    Q_OBJECT

  private slots:
    // The rows feed probeAcceptance() by name: QTest runs the _data slot once, then the test body
    // once per row.
    void probeAcceptance_data();
    void probeAcceptance();
    void staysUnlinkedWithoutReceiver();
    void keepAliveCountsAndWraps();
};

void TestUsb24gCheckThread::probeAcceptance_data() {
    QTest::addColumn<int>("probe");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("accepted");
    const int a = Usb24gCheckThread::kProbeAReportId;
    const int b = Usb24gCheckThread::kProbeBReportId;
    QTest::newRow("A: byte 1 is 6") << a << QByteArray::fromHex("0a0699123400") << true;
    // Against the accepted row above, only byte 1 changes, from 6 to 5. That pins 6 as the lower
    // limit for probe A.
    QTest::newRow("A: byte 1 is 5") << a << QByteArray::fromHex("0a0599123400") << false;
    QTest::newRow("A: byte 2 not 0x99") << a << QByteArray::fromHex("0a0698123400") << false;
    QTest::newRow("A: byte 5 not 0") << a << QByteArray::fromHex("0a0699123401") << false;
    QTest::newRow("A: wrong report id") << a << QByteArray::fromHex("c01099000000") << false;
    QTest::newRow("B: accepted") << b << QByteArray::fromHex("c0109912ff00") << true;
    QTest::newRow("B: answer of probe A") << b << QByteArray::fromHex("0a1099000000") << false;
    // 0xff would be -1 in a signed char, so this row fails if byte 1 is ever compared as signed.
    // The three extra bytes show that more than six are allowed.
    QTest::newRow("A: large byte 1, longer answer")
        << a << QByteArray::fromHex("0aff99000000ffffff") << true;
    QTest::newRow("too short") << a << QByteArray::fromHex("0a0699") << false;
}

void TestUsb24gCheckThread::probeAcceptance() {
    QFETCH(int, probe);
    QFETCH(QByteArray, answer);
    QFETCH(bool, accepted);
    QCOMPARE(Usb24gCheckThread::isProbeAnswerAccepted(static_cast<uint8_t>(probe), answer),
             accepted);
}

// No receiver with the mouse's vendor and product id is plugged into the test machine.
void TestUsb24gCheckThread::staysUnlinkedWithoutReceiver() {
    Usb24gCheckThread transport;
    QCOMPARE(transport.transportType(), 1);
    QVERIFY(transport.isEnabled());
    QVERIFY(!transport.isConnected());
    QVERIFY(!transport.isWritable());
    // Each failed open adds one to the count, up to 5: rounds 6 and 7 still expect 5.
    for (int i = 1; i <= 7; ++i) {
        QVERIFY(!transport.openDevice());
        QCOMPARE(transport.failureCount(), std::min(i, 5));
    }
    // Closing must not reset the failure count, even when nothing was open.
    transport.closeDevice();
    QCOMPARE(transport.failureCount(), 5);
    QVERIFY(!transport.isOnline());
    const uchar frame[] = {0x0A, 0x04, 0xA0, 0x00, 0x00};
    QVERIFY(!transport.sendData(frame, 5));
    QVERIFY(!transport.writeData2Device(frame, 5));
    QCOMPARE(transport.reportId(), uint8_t(0x0A));
}

void TestUsb24gCheckThread::keepAliveCountsAndWraps() {
    Usb24gCheckThread transport;
    QCOMPARE(transport.idleCounter(), 2);
    // The slot is called directly, so no timer has to run. The counter starts at 2, and 998 calls
    // bring it to exactly 1000; the next one takes it back to 2, not to 0 or 1001.
    for (int i = 0; i < 998; ++i) {
        transport.onKeepAliveTimer();
    }
    QCOMPARE(transport.idleCounter(), 1000);
    transport.onKeepAliveTimer();
    QCOMPARE(transport.idleCounter(), 2);
    QVERIFY(!transport.isConnected());
}

QTEST_GUILESS_MAIN(TestUsb24gCheckThread)
#include "test_usb24g_check_thread.moc"
