// Release URLs into the updater's mapping: any first URL (the base path) and any download URL
// give either no place or a relative path below the program folder that ends in the URL's name.

#include "tests/fuzz/fuzz_common.h"
#include "updater/downloader.h"
#include "updater/mainwindow.h"

#include <QDir>
#include <QUrl>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const QString first = QString::fromUtf8(input.piece());
    const QString download = QString::fromUtf8(input.rest());
    const QString basePath = MainWindow::basePathOf(first);

    const QUrl url(download);
    (void)Downloader::isAcceptedUrl(url);
    const QString name = Downloader::urlFileName(url);
    const QString part = Downloader::partialFileName(url);
    if (!name.isEmpty() && (part.contains(QLatin1Char('/')) || part.contains(QLatin1Char('\\')) ||
                            !part.endsWith(QLatin1String(".part")))) {
        std::abort();
    }
    const QString place = Downloader::installPath(url.path(QUrl::FullyDecoded), basePath, name);
    if (place.isEmpty()) {
        return 0;
    }
    if (QDir::isAbsolutePath(place) || place.contains(QLatin1Char('\\')) ||
        place.contains(QChar(0)) || !place.endsWith(name)) {
        std::abort();
    }
    for (const QString& segment : place.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String("..") || segment == QLatin1String(".")) {
            std::abort();
        }
    }
    // Below the program folder, whatever folder that is.
    const QString root = QStringLiteral("/opt/program");
    if (!QDir::cleanPath(root + QLatin1Char('/') + place).startsWith(root + QLatin1Char('/'))) {
        std::abort();
    }
    return 0;
}
