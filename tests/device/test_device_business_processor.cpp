// The mouse's packet protocol: sessions, status decoding, battery, and packets from another
// thread.
#include "device/device_business_processor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

namespace {

constexpr int kBle = 2;
constexpr int kUsb = 1;

// Builds a report whose bytes have distinct values, so a field read from the wrong offset shows up
// in the decoded status. Byte 5, the key, stays 0, which marks it as a plain status report rather
// than a key press.
QByteArray statusPacket(int deviceType, int flags = 0, int dpiCode = 53) {
    QByteArray p(16, '\0');
    p[0] = 0x0A;
    p[1] = static_cast<char>(flags);
    p[2] = 0x11;
    p[3] = 77;
    p[4] = static_cast<char>(dpiCode);
    // The low nibble is the region code, 2. The high nibble, 3, goes above byte 9 to form the
    // model id: 0x3 and 0xAB give 0x3AB, or 939.
    p[6] = static_cast<char>(0x32);
    p[7] = static_cast<char>(deviceType);
    p[8] = 9;
    p[9] = static_cast<char>(0xAB);
    const char mac[] = "\xA1\xB2\xC3\x04\x05\xF6";
    for (int i = 0; i < 6; ++i) {
        p[10 + i] = mac[i];
    }
    return p;
}

// Uses the same length and report id as a status report; the nonzero key byte is what tells them
// apart. Device type and flags stay 0 here, yet the expected sequences still act on the type and
// work mode of the last status report.
QByteArray keyPacket(int key) {
    QByteArray p(16, '\0');
    p[0] = 0x0A;
    p[5] = static_cast<char>(key);
    return p;
}

// Fills the whole payload with one marker value, so a test can tell from any byte which packet it
// came from. Values up to 127 survive the trip through a signed char.
QByteArray audioPacket(int seq) {
    return QByteArray(20, static_cast<char>(seq));
}

// Records every signal of a processor as text, in emission order.
class SignalLog : public QObject {
  public:
    // Passing this object as context ends the connections when the log is destroyed. Declare the
    // log after the processor so that it goes first. The class needs no Q_OBJECT, because it adds
    // no signals or slots of its own.
    explicit SignalLog(DeviceBusinessProcessor* p) {
        connect(p, &DeviceBusinessProcessor::batteryUpdated, this,
                [this](int b) { lines << QString("battery(%1)").arg(b); });
        connect(p, &DeviceBusinessProcessor::snChangedSignal, this,
                [this](const QString& sn) { lines << QString("sn(%1)").arg(sn); });
        connect(p, &DeviceBusinessProcessor::deviceStatusChanged, this,
                [this](const QString&) { lines << "status"; });
        connect(p, &DeviceBusinessProcessor::startRecognize, this,
                [this](int e) { lines << QString("start(%1)").arg(e); });
        connect(p, &DeviceBusinessProcessor::sendAudioData, this,
                [this](int e, const QByteArray& d) {
                    // Records the event code and the payload size, not the content;
                    // pendingAudioIsBounded() and the threaded test look at the bytes.
                    lines << QString("audio(%1,%2)").arg(e).arg(d.size());
                });
        connect(p, &DeviceBusinessProcessor::signalSingleVoice, this,
                [this] { lines << "single"; });
        connect(p, &DeviceBusinessProcessor::signaleLaserDbclick, this,
                [this] { lines << "laser"; });
    }
    QStringList lines;
};

// Plays a script of packets: S<type>[m] status report (m: work mode 1), K<hex> key, A audio
// over Bluetooth LE, U audio from the USB receiver, B<level> battery, X foreign report id,
// R session reset, L<n> n bytes of an unknown packet.
void play(DeviceBusinessProcessor& p, const QString& script) {
    // A new step letter needs its own branch below, since a letter without one sends nothing.
    for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
        const QChar kind = step.at(0);
        const QString arg = step.mid(1);
        if (kind == 'S') {
            const bool mode1 = arg.endsWith('m');
            // Strips the suffix from a copy because arg is const: "5m" becomes type 5 with flag
            // bit 0 set.
            p.onBusiness(statusPacket(QString(arg).remove('m').toInt(), mode1 ? 1 : 0), kBle);
        } else if (kind == 'K') {
            // Key codes are read as hexadecimal, so K21 sends 0x21, not 21.
            p.onBusiness(keyPacket(arg.toInt(nullptr, 16)), kBle);
        } else if (kind == 'A') {
            p.onBusiness(audioPacket(1), kBle);
        } else if (kind == 'U') {
            p.onBusiness(audioPacket(1), kUsb);
        } else if (kind == 'B') {
            p.onBusiness(QByteArray(1, static_cast<char>(arg.toInt())), kBle);
        } else if (kind == 'X') {
            // Valid apart from its first byte, so the report id is the one reason for the
            // processor to reject it.
            QByteArray foreign = statusPacket(5);
            foreign[0] = 0x0B;
            p.onBusiness(foreign, kBle);
        } else if (kind == 'R') {
            p.resetSession();
        } else if (kind == 'L') {
            // L0 sends an empty packet, which must be ignored without reading a first byte.
            p.onBusiness(QByteArray(arg.toInt(), '\x01'), kBle);
        }
    }
}

}  // namespace

class TestDeviceBusinessProcessor : public QObject {
    Q_OBJECT

  private slots:
    void init();
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row
    // defined there.
    void packetSequences_data();
    void packetSequences();
    void statusDecoding_data();
    void statusDecoding();
    void statusJsonText();
    void foreignReportIdChangesNothing();
    void audioTypeOnlyFromBluetooth();
    void unknownIdentityBecomesDefault();
    void pendingAudioIsBounded();
    void packetsFromAnotherThreadArriveInOrder();
};

void TestDeviceBusinessProcessor::init() {
    // Turns off info messages for the whole process. Warnings still get through, which
    // foreignReportIdChangesNothing() depends on when it expects one.
    QLoggingCategory::setFilterRules("*.info=false");
}

void TestDeviceBusinessProcessor::packetSequences_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expected");
    // What the first status report produces: the identity is announced before the status itself.
    // Rows that begin with an S step start from this list.
    const QStringList linked{"sn(ID)", "status"};

    // While the key is held, audio is forwarded at once under code 4. The release sends code 8
    // with an empty payload, as nothing is waiting.
    QTest::newRow("voice session")
        << "S5 K21 A A K22"
        << linked + QStringList{"start(4)", "audio(4,20)", "audio(4,20)", "audio(8,0)"};
    // Audio arriving after a release is held back without a signal. The next release hands over
    // both packets joined: 2 x 20 = 40 bytes under code 8.
    QTest::newRow("audio after the release goes with the next release")
        << "S5 K21 K22 A A K22" << linked + QStringList{"start(4)", "audio(8,0)", "audio(8,40)"};
    // The held packet must not leak into the new session, so the second press discards it and the
    // next audio signal carries just 20 bytes.
    QTest::newRow("audio after the release is dropped by the next press")
        << "S5 K21 K22 A K21 A"
        << linked + QStringList{"start(4)", "audio(8,0)", "start(4)", "audio(4,20)"};
    // Keys 0x21 and 0x22 produce nothing on this type, while 0x42 still toggles recording on and
    // off.
    QTest::newRow("device type 3 has no voice input but records")
        << "S3 K21 K22 K42 A K42"
        << linked + QStringList{"start(176)", "audio(176,20)", "audio(177,0)"};
    QTest::newRow("record key twice")
        << "S5 K42 A K42" << linked + QStringList{"start(176)", "audio(176,20)", "audio(177,0)"};
    // One key press yields two signals, in this order: 177 closes the recording, then 4 opens
    // voice input. Later audio carries code 4.
    QTest::newRow("voice press ends a recording and starts voice input")
        << "S5 K42 A K21 A"
        << linked + QStringList{"start(176)", "audio(176,20)", "audio(177,0)", "start(4)",
                                "audio(4,20)"};
    // Recording takes over the audio stream while the voice key is down. Releasing that key sends
    // its empty code 8 but leaves the recording running, so the next two packets still carry 176
    // until 0x42 ends it.
    QTest::newRow("recording started while the voice key is held keeps its audio")
        << "S5 K21 A K42 A K22 A A K42"
        << linked + QStringList{"start(4)",   "audio(4,20)",   "start(176)",    "audio(176,20)",
                                "audio(8,0)", "audio(176,20)", "audio(176,20)", "audio(177,0)"};
    // The press is used up by ending the recording, so no "single" follows.
    QTest::newRow("single press ends a recording")
        << "S5 K42 K41" << linked + QStringList{"start(176)", "audio(177,0)"};
    QTest::newRow("single press") << "S5 K41" << linked + QStringList{"single"};
    QTest::newRow("single press on device type 3") << "S3 K41" << linked;
    QTest::newRow("laser double press in work mode 1")
        << "S5m K51" << linked + QStringList{"laser"};
    QTest::newRow("laser double press in work mode 0") << "S5 K51" << linked;
    // Without a status report the processor has no device type yet, and both keys pass without a
    // signal.
    QTest::newRow("voice key before any status report") << "K21 K22" << QStringList{};
    // The unknown code must not disturb the session state: the voice key after it still works.
    QTest::newRow("unknown key") << "S5 K99 K21" << linked + QStringList{"start(4)"};
    // Packets from the receiver are dropped even inside a running session; the Bluetooth packet
    // after them is the one forwarded.
    QTest::newRow("audio from the receiver is dropped")
        << "S5 K21 U U A" << linked + QStringList{"start(4)", "audio(4,20)"};
    // Five packets give four signals. The repeated 50 is suppressed, but the repeated 0 is
    // reported both times.
    QTest::newRow("battery: first level always, then changes only")
        << "B0 B0 B50 B50 B40"
        << QStringList{"battery(0)", "battery(0)", "battery(50)", "battery(40)"};
    // The status signal is sent again for an identical report; the announcement of the identity is
    // not.
    QTest::newRow("identical status reports announce the identity once")
        << "S5 S5" << linked + QStringList{"status"};
    QTest::newRow("after a reset the identity is announced again") << "S5 R S5" << linked + linked;
    // The reset itself emits nothing. Audio after it is held as it is after a release, so the next
    // 0x22 hands over 20 bytes under code 8.
    QTest::newRow("reset ends a running session")
        << "S5 K21 R A K22" << linked + QStringList{"start(4)", "audio(8,20)"};
    QTest::newRow("foreign report id") << "X" << QStringList{};
    // Covers the neighbours of the lengths in use, 1, 16 and 20 bytes, plus empty and long
    // packets. A length check loosened by one byte would fail here.
    QTest::newRow("other lengths") << "L0 L2 L15 L17 L19 L21 L129" << QStringList{};
}

void TestDeviceBusinessProcessor::packetSequences() {
    QFETCH(QString, script);
    QFETCH(QStringList, expected);
    DeviceBusinessProcessor processor;
    processor.setIdentitySource([] { return QStringLiteral("ID"); });
    processor.initCpuId();
    // Attached before the first packet, since a signal emitted earlier would be missing from the
    // log.
    SignalLog log(&processor);
    play(processor, script);
    QCOMPARE(log.lines, expected);
}

void TestDeviceBusinessProcessor::statusDecoding_data() {
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QVariantMap>("fields");
    // Arguments are named after the byte they set. Bytes 6 and 9 are overwritten afterwards
    // because statusPacket() fixes them.
    const auto packet = [](int b1, int b4, int b6, int b9) {
        QByteArray p = statusPacket(5, b1, b4);
        p[6] = static_cast<char>(b6);
        p[9] = static_cast<char>(b9);
        return p;
    };
    // A code maps to the nearest table entry. 60 is 7 away from both 53 (1600) and 67 (2000), and
    // the tie goes to 1600.
    QTest::newRow("dpi 60 ties, earlier row wins")
        << packet(0, 60, 0, 0) << QVariantMap{{"dpi", 1600}};
    QTest::newRow("dpi 0") << packet(0, 0, 0, 0) << QVariantMap{{"dpi", 800}};
    // Also shows that the byte is read as unsigned: as a signed char it would be -1 and land on
    // the lowest setting, 800.
    QTest::newRow("dpi 255") << packet(0, 255, 0, 0) << QVariantMap{{"dpi", 2400}};
    // 46 is 6 away from 40 and 7 from 53; one step higher, at 47, the distances swap and the
    // result becomes 1600.
    QTest::newRow("dpi 46 nearer 40") << packet(0, 46, 0, 0) << QVariantMap{{"dpi", 1200}};
    QTest::newRow("dpi 47 nearer 53") << packet(0, 47, 0, 0) << QVariantMap{{"dpi", 1600}};
    QTest::newRow("dpi 67 exact") << packet(0, 67, 0, 0) << QVariantMap{{"dpi", 2000}};
    // Bits 0 to 3 of byte 1 are mode, btChannel, zoom_enabled and edge_touch. 0xF5 ends in 0101,
    // and its set upper bits must not affect these fields. The next row uses the opposite pattern,
    // 1010.
    QTest::newRow("switch bits") << packet(0xF5, 27, 0, 0)
                                 << QVariantMap{{"mode", 1},
                                                {"btChannel", 0},
                                                {"zoom_enabled", 1},
                                                {"edge_touch", 0}};
    QTest::newRow("other switch bits")
        << packet(0x0A, 27, 0, 0)
        << QVariantMap{{"mode", 0}, {"btChannel", 1}, {"zoom_enabled", 0}, {"edge_touch", 1}};
    // 0xC7 splits into region 7 and the nibble 0xC, which goes above 0x34 to make 0xC34.
    QTest::newRow("region and model id")
        << packet(0, 27, 0xC7, 0x34) << QVariantMap{{"regionCode", 7}, {"modelId", 0xC34}};
    QTest::newRow("the rest") << statusPacket(6)
                              << QVariantMap{{"authCode", 0x11},     {"battery", 77},
                                             {"keyValue", 0},        {"deviceType", 6},
                                             {"firmwareVersion", 9}, {"mac", "a1b2c30405f6"},
                                             {"cpuid", "ID"}};
}

void TestDeviceBusinessProcessor::statusDecoding() {
    QFETCH(QByteArray, packet);
    QFETCH(QVariantMap, fields);
    DeviceBusinessProcessor processor;
    processor.setIdentitySource([] { return QStringLiteral("ID"); });
    processor.initCpuId();
    QSignalSpy spy(&processor, &DeviceBusinessProcessor::deviceStatusChanged);
    processor.onBusiness(packet, kBle);
    QCOMPARE(spy.count(), 1);
    const QString json = spy.at(0).at(0).toString();
    QCOMPARE(json, processor.getStatusJson());
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    // Rows list just the fields they are about, so this count catches a field added to or lost
    // from the JSON.
    QCOMPARE(object.size(), 14);
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        // QVariant equality converts between numeric types, so an int from the table matches a
        // JSON number.
        QCOMPARE(object.value(it.key()).toVariant(), it.value());
    }
}

void TestDeviceBusinessProcessor::statusJsonText() {
    // Pins the exact text: keys in alphabetical order, no spaces, and zero or empty fields written
    // out rather than left out.
    QCOMPARE(DeviceBusinessProcessor::statusJson(DeviceStatus{}),
             QStringLiteral("{\"authCode\":0,\"battery\":0,\"btChannel\":0,\"cpuid\":\"\","
                            "\"deviceType\":0,\"dpi\":0,\"edge_touch\":0,\"firmwareVersion\":0,"
                            "\"keyValue\":0,\"mac\":\"\",\"mode\":0,\"modelId\":0,"
                            "\"regionCode\":0,\"zoom_enabled\":0}"));
    DeviceBusinessProcessor processor;
    processor.setIdentitySource([] { return QStringLiteral("CPU1"); });
    processor.initCpuId();
    processor.onBusiness(statusPacket(5, 0x01, 40), kBle);
    // Worked values: 0x11 is 17, dpi code 40 gives 1200, flag bit 0 gives mode 1, and 0x32 with
    // 0xAB gives region 2 and model 939.
    QCOMPARE(processor.getStatusJson(),
             QStringLiteral("{\"authCode\":17,\"battery\":77,\"btChannel\":0,\"cpuid\":\"CPU1\","
                            "\"deviceType\":5,\"dpi\":1200,\"edge_touch\":0,"
                            "\"firmwareVersion\":9,\"keyValue\":0,\"mac\":\"a1b2c30405f6\","
                            "\"mode\":1,\"modelId\":939,\"regionCode\":2,\"zoom_enabled\":0}"));
    QCOMPARE(processor.getDeviceType(), 5);
    QCOMPARE(processor.getSn(), QStringLiteral("CPU1"));
}

void TestDeviceBusinessProcessor::foreignReportIdChangesNothing() {
    DeviceBusinessProcessor processor;
    processor.setIdentitySource([] { return QStringLiteral("ID"); });
    processor.initCpuId();
    processor.onBusiness(statusPacket(5), kBle);
    const QString before = processor.getStatusJson();
    // Created after the valid report, so its signals stay out of the log and an empty list means
    // the foreign packet emitted nothing.
    SignalLog log(&processor);
    // Type, flags and dpi code all differ from the accepted report, so a partial update would
    // change the JSON.
    QByteArray foreign = statusPacket(7, 0x0F, 80);
    foreign[0] = 0x0B;
    // Must come before the call. Qt Test fails the test if the message does not appear, so this
    // also checks the warning text.
    QTest::ignoreMessage(QtWarningMsg, "Unknown report ID: 0x0b");
    processor.onBusiness(foreign, kBle);
    QCOMPARE(log.lines, QStringList{});
    QCOMPARE(processor.getStatusJson(), before);
    QCOMPARE(processor.getDeviceType(), 5);
}

void TestDeviceBusinessProcessor::audioTypeOnlyFromBluetooth() {
    DeviceBusinessProcessor processor;
    processor.onBusiness(audioPacket(1), kUsb);
    QCOMPARE(processor.getAudioType(), 0);
    processor.onBusiness(audioPacket(1), kBle);  // while idle
    QCOMPARE(processor.getAudioType(), 1);
    processor.resetSession();
    // The audio type outlives a session: a reset does not return it to 0.
    QCOMPARE(processor.getAudioType(), 1);
}

void TestDeviceBusinessProcessor::unknownIdentityBecomesDefault() {
    DeviceBusinessProcessor processor;
    processor.setIdentitySource([] { return QString(); });
    processor.initCpuId();
    QSignalSpy sn(&processor, &DeviceBusinessProcessor::snChangedSignal);
    processor.onBusiness(statusPacket(5), kBle);
    QCOMPARE(sn.count(), 1);
    QCOMPARE(sn.at(0).at(0).toString(), QStringLiteral("123456"));
    // The signal and the stored status have to agree on the fallback identity.
    QCOMPARE(processor.status().cpuid, QStringLiteral("123456"));
}

void TestDeviceBusinessProcessor::pendingAudioIsBounded() {
    DeviceBusinessProcessor processor;
    processor.setIdentitySource([] { return QStringLiteral("ID"); });
    processor.initCpuId();
    processor.onBusiness(statusPacket(5), kBle);
    // A press followed by a release brings the processor to the state in which audio is held back
    // instead of forwarded.
    processor.onBusiness(keyPacket(0x21), kBle);
    processor.onBusiness(keyPacket(0x22), kBle);
    const int limit = DeviceBusinessProcessor::kMaxPendingAudioBytes;
    // Sends 50 packets more than fit. The size check below requires the limit to be a multiple of
    // 20, as whole packets must fill it exactly.
    const int packets = limit / 20 + 50;
    for (int i = 0; i < packets; ++i) {
        processor.onBusiness(audioPacket(i % 100), kBle);
    }
    // Starts counting after the audio was queued, so the single expected signal is the one from
    // the release.
    QSignalSpy audio(&processor, &DeviceBusinessProcessor::sendAudioData);
    processor.onBusiness(keyPacket(0x22), kBle);
    QCOMPARE(audio.count(), 1);
    const QByteArray handed = audio.at(0).at(1).toByteArray();
    QCOMPARE(handed.size(), limit);
    // The newest payloads are kept, whole.
    QCOMPARE(handed.right(20), audioPacket((packets - 1) % 100));
    // The index works out to 50, so packets 0 to 49 were dropped. Had the oldest been kept
    // instead, the first marker would be 0.
    QCOMPARE(handed.left(20), audioPacket((packets - limit / 20) % 100));
}

// A transport thread posts packets to the processor's thread, as the device stack wires them.
class PacketSource : public QThread {
    Q_OBJECT
  public:
    // Not locked: fill it before start(), because run() reads it from the other thread.
    QList<QByteArray> packets;
  signals:
    void businessReceived(QByteArray business, int transport);

  protected:
    void run() override {
        for (const QByteArray& p : packets) {
            // Emitted on the source thread while the processor lives on another, so the automatic
            // connection queues a copy of the arguments for it.
            emit businessReceived(p, kBle);
        }
    }
};

void TestDeviceBusinessProcessor::packetsFromAnotherThreadArriveInOrder() {
    QThread processorThread;
    auto* processor = new DeviceBusinessProcessor;
    processor->setIdentitySource([] { return QStringLiteral("ID"); });
    // Qt allows this move only for an object without a parent, which is why the processor is
    // created with none.
    processor->moveToThread(&processorThread);
    // started() is emitted on the new thread before its event loop runs, so the identity is ready
    // before the first queued packet is handled.
    connect(&processorThread, &QThread::started, processor, &DeviceBusinessProcessor::initCpuId);
    // The processor belongs to the other thread and must not be deleted from here; Qt carries out
    // this deferred delete as that thread ends.
    connect(&processorThread, &QThread::finished, processor, &QObject::deleteLater);

    QStringList received;
    // With the test object as context, the lambdas run on the test's thread. The list therefore
    // needs no lock, and signals keep their order.
    connect(processor, &DeviceBusinessProcessor::batteryUpdated, this,
            [&received](int b) { received << QString("battery(%1)").arg(b); });
    connect(processor, &DeviceBusinessProcessor::startRecognize, this,
            [&received](int e) { received << QString("start(%1)").arg(e); });
    connect(processor, &DeviceBusinessProcessor::sendAudioData, this,
            [&received](int e, const QByteArray& d) {
                // Logs the marker byte instead of the size, so that swapped audio packets would be
                // noticed.
                received << QString("audio(%1,%2)").arg(e).arg(static_cast<int>(d.at(0)));
            });

    PacketSource source;
    connect(&source, &PacketSource::businessReceived, processor,
            &DeviceBusinessProcessor::onBusiness);
    QStringList expected;
    // The status report enables the voice key, and the press opens a session in which audio is
    // forwarded at once.
    source.packets << statusPacket(5) << keyPacket(0x21);
    expected << "start(4)";
    for (int i = 1; i <= 100; ++i) {
        // Each level differs from the one before, so none is suppressed as unchanged. Battery and
        // audio alternate to check order across both kinds of packet.
        source.packets << QByteArray(1, static_cast<char>(i)) << audioPacket(i);
        expected << QString("battery(%1)").arg(i) << QString("audio(4,%1)").arg(i);
    }
    processorThread.start();
    source.start();
    QVERIFY(source.wait(30000));
    // qWaitFor() runs this thread's event loop; without it the queued lambdas would not be called.
    QVERIFY(QTest::qWaitFor([&] { return received.size() >= expected.size(); }, 30000));
    QCOMPARE(received, expected);
    processorThread.quit();
    // A QThread must have stopped before it is destroyed, and this one is a local variable.
    QVERIFY(processorThread.wait(30000));
}

QTEST_GUILESS_MAIN(TestDeviceBusinessProcessor)
#include "test_device_business_processor.moc"
