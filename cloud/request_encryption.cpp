/*
 * Builds the encrypted body of the token request. encryptRequestPayload wraps the device block in
 * an envelope, draws a new salt, derives key and IV from pass phrase and salt, then encrypts and
 * encodes. Nothing is kept between calls.
 */
#include "cloud/request_encryption.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include "kits/qaes/qaes_encryption.h"

namespace {

constexpr int kSaltLength = 8;
constexpr int kKeyLength = 32;
constexpr int kIvLength = 16;

QByteArray randomSalt() {
    QByteArray salt(kSaltLength, Qt::Uninitialized);
    for (int i = 0; i < kSaltLength; ++i) {
        salt[i] = static_cast<char>(QRandomGenerator::system()->generate() & 0xff);
    }
    return salt;
}

// deviceBlock goes in unquoted, so it must already be valid JSON. The multi-argument arg()
// substitutes in one pass, which leaves a "%2" inside deviceBlock as it is.
QString buildEnvelope(const QString& deviceBlock) {
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QStringLiteral("{\"data\":%1,\"nonce\":\"%2\",\"timestamp\":%3}")
        .arg(deviceBlock, nonce, QString::number(QDateTime::currentSecsSinceEpoch()));
}

}  // namespace

void deriveKeyAndIv(const QByteArray& passphrase, const QByteArray& salt, QByteArray& key,
                    QByteArray& iv) {
    QByteArray derived;
    QByteArray block;
    // MD5 gives 16 bytes a round, so three rounds fill the 48 needed: two for the key, the third
    // for the IV. In the first round block is empty.
    while (derived.size() < kKeyLength + kIvLength) {
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(block);
        md5.addData(passphrase);
        md5.addData(salt);
        block = md5.result();
        derived.append(block);
    }
    key = derived.left(kKeyLength);
    iv = derived.mid(kKeyLength, kIvLength);
}

QString encryptRequestPayload(const QString& deviceBlock, const QString& passphrase) {
    const QByteArray envelope = buildEnvelope(deviceBlock).toUtf8();
    const QByteArray salt = randomSalt();
    QByteArray key;
    QByteArray iv;
    deriveKeyAndIv(passphrase.toUtf8(), salt, key, iv);

    const QAESEncryption aes(QAESEncryption::Aes::AES_256, QAESEncryption::Mode::CBC,
                             QAESEncryption::Padding::PKCS7);
    const QByteArray cipher = aes.encode(envelope, key, iv);
    if (cipher.isEmpty()) {
        return {};
    }
    // The salt travels unencrypted because the receiver needs it to derive the same key.
    QByteArray body = QByteArray(kEnvelopeMarker) + salt + cipher;
    return QString::fromLatin1(body.toBase64());
}
