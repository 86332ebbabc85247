/*
 * Runs AES through OpenSSL's EVP interface. encode and decode differ only in a direction flag;
 * both go through run, which checks the sizes, sets up a fresh context for the call and returns
 * the finished bytes. Nothing is carried over between calls, so one object can serve many keys.
 */
#include "kits/qaes/qaes_encryption.h"

#include <openssl/evp.h>

#include <memory>

namespace {

// Lets unique_ptr free the context on every early return in run.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

const EVP_CIPHER* cipherFor(QAESEncryption::Aes level, QAESEncryption::Mode mode) {
    const bool cbc = mode == QAESEncryption::Mode::CBC;
    switch (level) {
        case QAESEncryption::Aes::AES_128:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case QAESEncryption::Aes::AES_192:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case QAESEncryption::Aes::AES_256:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
    return nullptr;
}

}  // namespace

QAESEncryption::QAESEncryption(Aes level, Mode mode, Padding padding)
    : level_(level), mode_(mode), padding_(padding) {}

int QAESEncryption::keyLength() const {
    switch (level_) {
        case Aes::AES_128:
            return 16;
        case Aes::AES_192:
            return 24;
        case Aes::AES_256:
            return 32;
    }
    return 0;
}

QByteArray QAESEncryption::encode(const QByteArray& plain, const QByteArray& key,
                                  const QByteArray& iv) const {
    return run(true, plain, key, iv);
}

QByteArray QAESEncryption::decode(const QByteArray& cipher, const QByteArray& key,
                                  const QByteArray& iv) const {
    return run(false, cipher, key, iv);
}

QByteArray QAESEncryption::run(bool encrypt, const QByteArray& input, const QByteArray& key,
                               const QByteArray& iv) const {
    if (key.size() != keyLength()) {
        return {};
    }
    // ECB takes no IV, so there its size is not looked at and OpenSSL is given a null pointer.
    if (mode_ == Mode::CBC && iv.size() != kBlockSize) {
        return {};
    }
    if (padding_ == Padding::None && input.size() % kBlockSize != 0) {
        return {};
    }
    // Cipher text is whole blocks even when padding is on, because padding fills the last one.
    // Empty input is refused for decoding, while encoding it with PKCS7 gives one full block of
    // padding.
    if (!encrypt && (input.isEmpty() || input.size() % kBlockSize != 0)) {
        return {};
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return {};
    }
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* ivBytes =
        mode_ == Mode::CBC ? reinterpret_cast<const unsigned char*>(iv.constData()) : nullptr;
    if (EVP_CipherInit_ex(ctx.get(), cipherFor(level_, mode_), nullptr, keyBytes, ivBytes,
                          encrypt ? 1 : 0) != 1) {
        return {};
    }
    // Must come after the cipher is set and before the final step, which adds or checks the
    // padding. OpenSSL pads by default, so Padding::None has to turn it off.
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding_ == Padding::PKCS7 ? 1 : 0);

    // Padding adds at most one block. For 20 bytes the buffer is 36: the update writes 16, the
    // final step 16 more, and the resize below trims it to 32.
    QByteArray output(input.size() + kBlockSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         input.size()) != 1) {
        return {};
    }
    int last = 0;
    // When decoding with PKCS7, the last block is held back until here and a bad padding fails.
    // The bytes already written are then dropped with the buffer, so no partial text gets out.
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1) {
        return {};
    }
    output.resize(written + last);
    return output;
}
