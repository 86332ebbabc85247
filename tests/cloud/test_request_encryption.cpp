/*
 * Checks that request encryption follows the OpenSSL password format apart from its leading
 * marker. The decoded envelope is an 8-byte marker, an 8-byte salt and AES-256-CBC ciphertext,
 * with key and IV derived from pass phrase and salt. One test compares the derivation with the
 * command-line tool, another decrypts whole envelopes in two independent ways, and the last looks
 * at the salt alone. The tool is located once at the start, and its path is shared by the tests
 * that run it.
 */
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "cloud/request_encryption.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"

// The token envelope: key derivation against the openssl tool, and the encrypted body checked
// from the other side, by the tool and by the fake cloud's decryption.
class TestRequestEncryption : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void deriveMatchesOpenssl_data();
    void deriveMatchesOpenssl();
    void envelopeDecryptsIndependently_data();
    void envelopeDecryptsIndependently();
    void saltIsFreshEachTime();

  private:
    QString openssl_;
};

// Skipping from initTestCase skips the whole class, including the salt test that does not run the
// tool.
void TestRequestEncryption::initTestCase() {
    openssl_ = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl_.isEmpty()) {
        QSKIP("the openssl tool is not installed");
    }
}

void TestRequestEncryption::deriveMatchesOpenssl_data() {
    QTest::addColumn<QString>("passPhrase");
    QTest::addColumn<QByteArray>("saltHex");
    QTest::newRow("16 ascii characters") << "k7Tn7Br2Od6Pi2Rt" << QByteArray("0011223344556677");
    // This salt begins with a zero byte, so code that treated it as a C string would see an empty
    // salt. The bytes from 80 up would expose sign errors.
    QTest::newRow("salt with zero and high bytes")
        << "Aa0!Bb1@Cc2#Dd3$" << QByteArray("00ff80017f0000fe");
    QTest::newRow("short pass phrase") << "x" << QByteArray("deadbeefcafebabe");
}

// openssl enc -P prints the key and IV that EVP_BytesToKey gives for the pass phrase and salt.
void TestRequestEncryption::deriveMatchesOpenssl() {
    QFETCH(QString, passPhrase);
    QFETCH(QByteArray, saltHex);
    QProcess tool;
    // With -P the tool prints the values and exits without encrypting. The salt is passed as hex,
    // and md5 has to be named because the tool's default digest differs between versions.
    tool.start(openssl_, {"enc", "-aes-256-cbc", "-md", "md5", "-P", "-S",
                          QString::fromLatin1(saltHex), "-pass", "pass:" + passPhrase});
    QVERIFY(tool.waitForFinished(30000));
    const QString output = QString::fromLatin1(tool.readAllStandardOutput());
    // The tool pads some names with a space before the equals sign, so the pattern allows optional
    // spaces. It captures upper-case hex, which is why the derived bytes are converted to upper
    // case below.
    const QRegularExpressionMatch key = QRegularExpression("key\\s*=\\s*([0-9A-F]+)").match(output);
    const QRegularExpressionMatch iv = QRegularExpression("iv\\s*=\\s*([0-9A-F]+)").match(output);
    QVERIFY2(key.hasMatch() && iv.hasMatch(), qPrintable(output));

    QByteArray derivedKey;
    QByteArray derivedIv;
    deriveKeyAndIv(passPhrase.toUtf8(), QByteArray::fromHex(saltHex), derivedKey, derivedIv);
    QCOMPARE(derivedKey.toHex().toUpper(), key.captured(1).toLatin1());
    QCOMPARE(derivedIv.toHex().toUpper(), iv.captured(1).toLatin1());
}

void TestRequestEncryption::envelopeDecryptsIndependently_data() {
    QTest::addColumn<QString>("deviceBlock");
    // The uneven spacing is deliberate test input: the block must appear in the plain text
    // character for character, so parsing it and writing it out again would fail the comparison.
    QTest::newRow("device block")
        << R"({"sn": "5A3F00A1B2C3D4E5", "mac": "AA:BB:CC:DD:EE:FF", "merchant_id":"131"})";
    QTest::newRow("empty serial number")
        << R"({"sn": "", "mac": "00:00:00:00:00:00", "merchant_id":"131"})";
}

void TestRequestEncryption::envelopeDecryptsIndependently() {
    QFETCH(QString, deviceBlock);
    const QString passPhrase = QStringLiteral("k7Tn7Br2Od6Pi2Rt");
    // Taken before encrypting, as the lower bound for the timestamp inside the envelope; both are
    // in whole seconds.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QString info = encryptRequestPayload(deviceBlock, passPhrase);
    QVERIFY(!info.isEmpty());
    QVERIFY(!info.contains('\n'));

    const QByteArray decoded = QByteArray::fromBase64(info.toLatin1());
    QVERIFY(decoded.startsWith("tavrix__"));
    QVERIFY(decoded.size() > 16);
    // After the 16 bytes of marker and salt, CBC output must be whole 16-byte blocks.
    QCOMPARE((decoded.size() - 16) % 16, 0);

    // The marker in OpenSSL's own salted format, then the stock tool decrypts it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile salted(dir.filePath("envelope.bin"));
    QVERIFY(salted.open(QIODevice::WriteOnly));
    // Dropping the first 8 bytes removes the marker but keeps the salt, which the tool then reads
    // from its usual place.
    salted.write(QByteArray("Salted__") + decoded.mid(8));
    // Closing flushes the buffered bytes, so the tool sees the complete file.
    salted.close();
    QProcess tool;
    tool.start(openssl_, {"enc", "-d", "-aes-256-cbc", "-md", "md5", "-pass", "pass:" + passPhrase,
                          "-in", salted.fileName()});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    const QByteArray plain = tool.readAllStandardOutput();

    const QRegularExpression shape(QStringLiteral(
        "^\\{\"data\":(.*),\"nonce\":\"([0-9a-f-]{36})\",\"timestamp\":([0-9]+)\\}$"));
    const QRegularExpressionMatch match = shape.match(QString::fromUtf8(plain));
    QVERIFY2(match.hasMatch(), plain.constData());
    QCOMPARE(match.captured(1), deviceBlock);
    // Together with the 36 characters matched above, four dashes give the shape of a UUID without
    // braces.
    QCOMPARE(match.captured(2).count('-'), 4);
    const qint64 stamp = match.captured(3).toLongLong();
    QVERIFY(stamp >= before && stamp <= QDateTime::currentSecsSinceEpoch());
    // Padding always adds 1 to 16 bytes. A plain text of 159 bytes fills 10 blocks, while 160
    // bytes need 11, the last being padding only.
    QCOMPARE(plain.size() / 16 + 1, (decoded.size() - 16) / 16);

    // The fake cloud, which uses OpenSSL's derivation directly, reads the same text; another
    // pass phrase does not.
    QCOMPARE(FakeCloudServer::decryptEnvelope(info.toLatin1(), passPhrase.toUtf8()), plain);
    QVERIFY(FakeCloudServer::decryptEnvelope(info.toLatin1(), "another phrase!!") != plain);
}

void TestRequestEncryption::saltIsFreshEachTime() {
    const QString block = QStringLiteral(R"({"sn": "1", "mac": "2", "merchant_id":"131"})");
    const QByteArray first = QByteArray::fromBase64(encryptRequestPayload(block, "p").toLatin1());
    const QByteArray second = QByteArray::fromBase64(encryptRequestPayload(block, "p").toLatin1());
    // Bytes 8 to 15 are the salt. They are compared directly because the nonce alone would already
    // make two envelopes differ, hiding a repeated salt that gives the same key and IV.
    QVERIFY(first.mid(8, 8) != second.mid(8, 8));
}

QTEST_GUILESS_MAIN(TestRequestEncryption)
#include "test_request_encryption.moc"
