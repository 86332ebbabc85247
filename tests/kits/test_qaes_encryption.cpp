/*
 * Runs the kit's encode and decode against known answers and against each other. Two tests are
 * table driven: Qt Test calls the function ending in _data first, then runs its partner once per
 * row, where QFETCH reads the columns by name. Keys, vectors and texts go in as raw bytes, so the
 * hex tables are converted before use. Failure has one form here, an empty result, and the last
 * test relies on that for wrong sizes as well as for a wrong key.
 */
#include <QtTest>

#include "kits/qaes/qaes_encryption.h"

// The AES kit against the published test vectors (FIPS-197, NIST SP 800-38A) and the PKCS#7
// padding rules the token envelope relies on.
class TestQaesEncryption : public QObject {
    Q_OBJECT
  private slots:
    void publishedVectors_data();
    void publishedVectors();
    void pkcs7Lengths_data();
    void pkcs7Lengths();
    void rejectsBadInput();
};

using Aes = QAESEncryption::Aes;
using Mode = QAESEncryption::Mode;
using Padding = QAESEncryption::Padding;
// QFETCH and addColumn pass values through QVariant, which needs these enums known to the
// meta-type system. Padding is not a table column, so it needs no declaration.
Q_DECLARE_METATYPE(QAESEncryption::Aes)
Q_DECLARE_METATYPE(QAESEncryption::Mode)

void TestQaesEncryption::publishedVectors_data() {
    QTest::addColumn<Aes>("level");
    QTest::addColumn<Mode>("mode");
    // The four byte columns hold lowercase hex, because the cipher is compared with the output of
    // toHex(), which writes lowercase.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");

    QTest::newRow("FIPS-197 C.1 AES-128")
        << Aes::AES_128 << Mode::ECB << QByteArray("000102030405060708090a0b0c0d0e0f")
        << QByteArray() << QByteArray("00112233445566778899aabbccddeeff")
        << QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("FIPS-197 C.3 AES-256")
        << Aes::AES_256 << Mode::ECB
        << QByteArray("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
        << QByteArray() << QByteArray("00112233445566778899aabbccddeeff")
        << QByteArray("8ea2b7ca516745bfeafc49904b496089");
    // Four blocks in CBC mode, so the chaining from one block to the next is covered as well as
    // the use of the IV.
    QTest::newRow("SP 800-38A F.2.5 CBC-AES256")
        << Aes::AES_256 << Mode::CBC
        << QByteArray("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
        << QByteArray("000102030405060708090a0b0c0d0e0f")
        << QByteArray(
               "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
               "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")
        << QByteArray(
               "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
               "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
}

void TestQaesEncryption::publishedVectors() {
    QFETCH(Aes, level);
    QFETCH(Mode, mode);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);
    const QByteArray k = QByteArray::fromHex(key);
    const QByteArray v = QByteArray::fromHex(iv);
    const QByteArray p = QByteArray::fromHex(plain);

    // Without padding the output must match the vector exactly, with no extra block.
    const QAESEncryption raw(level, mode, Padding::None);
    QCOMPARE(raw.encode(p, k, v).toHex(), cipher);
    QCOMPARE(raw.decode(QByteArray::fromHex(cipher), k, v), p);

    // With PKCS#7 the same blocks come first, then one whole block of padding.
    const QAESEncryption padded(level, mode, Padding::PKCS7);
    const QByteArray withPadding = padded.encode(p, k, v);
    QCOMPARE(withPadding.size(), p.size() + 16);
    QCOMPARE(withPadding.left(p.size()).toHex(), cipher);
    QCOMPARE(padded.decode(withPadding, k, v), p);
}

void TestQaesEncryption::pkcs7Lengths_data() {
    QTest::addColumn<int>("plainLength");
    QTest::addColumn<int>("cipherLength");
    // PKCS#7 adds 1 to 16 bytes, so the cipher length is (n / 16 + 1) * 16: 15 gives 16, 16 gives
    // 32, and 157 gives (9 + 1) * 16 = 160.
    QTest::newRow("empty") << 0 << 16;
    QTest::newRow("one byte") << 1 << 16;
    QTest::newRow("one short of a block") << 15 << 16;
    QTest::newRow("a whole block") << 16 << 32;
    QTest::newRow("one past a block") << 17 << 32;
    QTest::newRow("envelope sized") << 157 << 160;
}

void TestQaesEncryption::pkcs7Lengths() {
    QFETCH(int, plainLength);
    QFETCH(int, cipherLength);
    const QByteArray key(32, '\x42');
    const QByteArray iv(16, '\x07');
    QByteArray plain(plainLength, Qt::Uninitialized);
    for (int i = 0; i < plainLength; ++i) {
        // The step 37 is odd, so no value repeats within 256 bytes and a swapped or lost block
        // shows up. The sum wraps at a byte: i = 7 gives 270, stored as 14.
        plain[i] = static_cast<char>(i * 37 + 11);
    }
    const QAESEncryption aes(Aes::AES_256, Mode::CBC, Padding::PKCS7);
    const QByteArray cipher = aes.encode(plain, key, iv);
    QCOMPARE(cipher.size(), cipherLength);
    QCOMPARE(aes.decode(cipher, key, iv), plain);
}

void TestQaesEncryption::rejectsBadInput() {
    const QAESEncryption aes(Aes::AES_256, Mode::CBC, Padding::PKCS7);
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    QVERIFY(aes.encode("data", QByteArray(16, 'k'), iv).isEmpty());  // AES-128 key for AES-256
    QVERIFY(aes.encode("data", key, QByteArray(8, 'i')).isEmpty());
    QVERIFY(aes.decode(QByteArray(15, 'x'), key, iv).isEmpty());  // not whole blocks
    const QAESEncryption raw(Aes::AES_256, Mode::CBC, Padding::None);
    QVERIFY(raw.encode(QByteArray(20, 'x'), key, iv).isEmpty());

    // A cipher text under another key does not pass the padding check.
    const QByteArray cipher = aes.encode("a secret message", key, iv);
    // The inputs are fixed, so the garbage that the wrong key produces, and with it the outcome of
    // the padding check, is the same on every run.
    QVERIFY(aes.decode(cipher, QByteArray(32, 'K'), iv).isEmpty());
}

QTEST_GUILESS_MAIN(TestQaesEncryption)
#include "test_qaes_encryption.moc"
