#pragma once

// Helpers shared by the fuzz targets: one application object for the whole run, quiet logging,
// and a reader that cuts the input into pieces.

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzz {

// Qt objects need an application for their event machinery; one lives for the whole run. Qt's
// messages are dropped: the targets log on every odd input and the output would drown the
// fuzzer's own.
inline void ensureApplication() {
    static std::unique_ptr<QCoreApplication> app = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QCoreApplication>(argc, argv);
    }();
}

// The fuzzer's bytes parsed as JSON, as a reply or a file is; false unless they hold an object.
inline bool jsonObject(const uint8_t* data, size_t size, QJsonObject& object) {
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!document.isObject()) {
        return false;
    }
    object = document.object();
    return true;
}

// Reads the fuzzer's bytes front to back; past the end every read gives zeros or nothing.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // The next count bytes (fewer at the end).
    QByteArray bytes(size_t count) {
        const size_t n = count < size_ - pos_ ? count : size_ - pos_;
        QByteArray out(reinterpret_cast<const char*>(data_ + pos_), static_cast<int>(n));
        pos_ += n;
        return out;
    }
    // A piece whose length is given by the next byte.
    QByteArray piece() { return bytes(byte()); }
    QByteArray rest() { return bytes(size_ - pos_); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz
