#pragma once

#include <QByteArray>

// Block cipher helper for the cloud's encrypted request bodies: AES with a 128, 192 or 256-bit
// key in CBC or ECB mode, with PKCS#7 padding or none. The work is done by OpenSSL; this class
// only fixes the parameters once and checks the key and IV lengths. Failures (wrong key or IV
// length, a cipher text that does not decrypt) give an empty result, never an exception.
class QAESEncryption {
  public:
    enum class Aes { AES_128, AES_192, AES_256 };
    enum class Mode { ECB, CBC };
    enum class Padding { None, PKCS7 };

    QAESEncryption(Aes level, Mode mode, Padding padding = Padding::PKCS7);

    // Cipher text of plain under key and iv (iv is ignored in ECB mode). Without padding the
    // plain text must be a whole number of 16-byte blocks.
    QByteArray encode(const QByteArray& plain, const QByteArray& key,
                      const QByteArray& iv = QByteArray()) const;
    // Plain text of cipher; empty when the key is wrong or the padding does not check out.
    QByteArray decode(const QByteArray& cipher, const QByteArray& key,
                      const QByteArray& iv = QByteArray()) const;

    int keyLength() const;
    static constexpr int kBlockSize = 16;

  private:
    QByteArray run(bool encrypt, const QByteArray& input, const QByteArray& key,
                   const QByteArray& iv) const;

    Aes level_;
    Mode mode_;
    Padding padding_;
};
