// Content-Disposition values of a release file's reply into the name the updater shows: any
// value gives no name or one file name, without folders, quotes, semicolons or white space.

#include "tests/fuzz/fuzz_common.h"
#include "updater/downloader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString name = Downloader::dispositionFileName(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('"') ||
            c == QLatin1Char(';') || c == QLatin1Char(' ') || c == QLatin1Char('\t') ||
            c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\f') ||
            c == QLatin1Char('\v')) {
            std::abort();
        }
    }
    return 0;
}
