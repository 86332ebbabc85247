// The transports' read loop and command frames, on a scripted transport.
#include "tests/device/fake_transport.h"

#include <QtTest>

class TestDeviceConnectCheckThread : public QObject {
    Q_OBJECT

  private slots:
    void packetsCarryTheTransportType();
    void errorsAndExceptionsReopen_data();
    void errorsAndExceptionsReopen();
    void failedOpenClosesAndRetries();
    void interruptionEndsTheLoop();
    void commandFrames();
};

void TestDeviceConnectCheckThread::packetsCarryTheTransportType() {
    FakeTransport transport(2);
    QList<QPair<QByteArray, int>> received;
    // Connected before start(), so the first packet cannot be missed. The signal comes from the
    // transport's thread and is handled once qWaitFor() runs the event loop.
    connect(&transport, &DeviceConnectCheckThread::businessReceived, this,
            [&received](const QByteArray& b, int t) {
                received.append({b, t});
            });
    QCOMPARE(transport.idleCounter(), 2);
    transport.pushData(QByteArray(1, 'x'));
    // A read that yields no data must not become an empty packet; the wait below expects exactly
    // three.
    transport.pushStep(FakeTransport::Step::Nothing);
    transport.pushData(QByteArray(20, 'y'));
    // The transport passes on lengths it does not interpret; it is the processor that ignores 129
    // bytes.
    transport.pushData(QByteArray(129, 'z'));
    transport.start();
    QVERIFY(QTest::qWaitFor([&] { return received.size() == 3; }, 20000));
    QCOMPARE(received[0], qMakePair(QByteArray(1, 'x'), 2));
    QCOMPARE(received[1], qMakePair(QByteArray(20, 'y'), 2));
    QCOMPARE(received[2], qMakePair(QByteArray(129, 'z'), 2));
    // Incoming data brings the counter from its starting value of 2 down to 0.
    QCOMPARE(transport.idleCounter(), 0);
    QCOMPARE(transport.opens(), 1);
    QCOMPARE(transport.closes(), 0);
}

void TestDeviceConnectCheckThread::errorsAndExceptionsReopen_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("closesAfter");
    QTest::newRow("read error closes and reopens") << int(FakeTransport::Step::Error) << 1;
    // An exception skips the close and starts over at the open step.
    QTest::newRow("exception reopens") << int(FakeTransport::Step::Throw) << 0;
}

void TestDeviceConnectCheckThread::errorsAndExceptionsReopen() {
    QFETCH(int, step);
    QFETCH(int, closesAfter);
    FakeTransport transport(2);
    QList<QByteArray> packets;
    connect(&transport, &DeviceConnectCheckThread::businessReceived, this,
            [&packets](const QByteArray& b) { packets.append(b); });
    transport.pushData("before");
    // Only the error row logs this warning. Expecting it in the exception row would fail that row,
    // since an expected message has to appear.
    if (step == int(FakeTransport::Step::Error)) {
        QTest::ignoreMessage(QtWarningMsg, "Unable to read: BLE disconnected; res:-1");
    }
    transport.pushStep(static_cast<FakeTransport::Step>(step), "BLE disconnected");
    transport.pushData("after");
    transport.start();
    // "after" can arrive only once the loop has recovered, so the counts below are read after the
    // reopen.
    QVERIFY(QTest::qWaitFor([&] { return packets.size() == 2; }, 20000));
    QCOMPARE(packets.at(1), QByteArray("after"));
    QCOMPARE(transport.opens(), 2);
    QCOMPARE(transport.closes(), closesAfter);
}

void TestDeviceConnectCheckThread::failedOpenClosesAndRetries() {
    FakeTransport transport(1);
    transport.setOpenResult(false);
    transport.start();
    QVERIFY(QTest::qWaitFor([&] { return transport.opens() >= 3; }, 20000));
    // One less than the opens, because the close for the third attempt may not have happened yet
    // when the wait returns.
    QVERIFY(transport.closes() >= 2);
    // Switches the running loop from failed opens to throwing ones; three further attempts show
    // that the exception does not end the thread.
    transport.setThrowOnOpen(true);
    const int opens = transport.opens();
    QVERIFY(QTest::qWaitFor([&] { return transport.opens() >= opens + 3; }, 20000));
    QVERIFY(transport.isRunning());
    QCOMPARE(transport.idleCounter(), 2);
}

void TestDeviceConnectCheckThread::interruptionEndsTheLoop() {
    FakeTransport transport(2);
    transport.start();
    QVERIFY(QTest::qWaitFor([&] { return transport.opens() == 1; }, 20000));
    // Sets a flag that the loop has to notice by itself, so wait() succeeds only if it does.
    transport.requestInterruption();
    QVERIFY(transport.wait(20000));
    // The device is closed on the way out.
    QCOMPARE(transport.closes(), 1);
    QCOMPARE(transport.idleCounter(), 2);
}

void TestDeviceConnectCheckThread::commandFrames() {
    FakeTransport transport(1);
    // The thread is not started: commands are written directly by the caller. The frame begins
    // with the default report id 0x0A, then the three arguments, then zero padding.
    transport.sendCommand(0x03, 0x2A, 0x00);
    transport.setReportId(0xC0);
    transport.sendCommand(0x03, 0x52, 0x01);
    const uchar frame[] = {0x0A, 0x03, 0x22, 40, 0x00};
    // Raw data goes out as given, without padding and with its own first byte 0x0A, although the
    // report id is now 0xC0.
    QVERIFY(transport.sendData(frame, 5));
    transport.setWritable(false);
    transport.sendCommand(0x03, 0x2B, 0x00);
    QVERIFY(!transport.sendData(frame, 5));

    const QList<QByteArray> writes = transport.writes();
    // Five sends but three writes: the two made while the transport was not writable leave no
    // trace.
    QCOMPARE(writes.size(), 3);
    QCOMPARE(writes[0], QByteArray::fromHex("0a032a00000000000000000000"));
    QCOMPARE(writes[1], QByteArray::fromHex("c0035201000000000000000000"));
    // The decimal 40 in the frame appears here as 0x28.
    QCOMPARE(writes[2], QByteArray::fromHex("0a03222800"));
}

QTEST_GUILESS_MAIN(TestDeviceConnectCheckThread)
#include "test_device_connect_check_thread.moc"
