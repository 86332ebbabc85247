// The pages' downloads into the web window, through the bridge's dispatch: "sendDownloadData"
// (a copy, a picture to copy, a document or a list of images behind URLs) and
// "sendDownloadBase64" with any arguments, the save dialog cancelled or taking its proposed
// name, the URLs answered from memory (failing, empty, a picture or a page). Files land only in
// the folder the dialog gave and in the work folder: nothing else appears in the home folder,
// nothing on the desktop.

#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/web_window.h"
#include "web/work_folder.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>

namespace {

const char* const kTypes[] = {"copy", "imgCopy", "imgSynthesis", "ocr", "upload"};
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

void empty(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile::remove(dir.filePath(name));
    }
}

QStringList homeEntries(const fuzz::WebWindow& w) {
    return QDir(w.scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WebWindow& w = fuzz::webWindow();
    static const QString saves = [&w] {
        const QString folder = w.scratch + QStringLiteral("/saves");
        QDir().mkpath(folder);
        return folder;
    }();
    static const QString work = WorkFolder::path();
    static const QString desktop =
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    static const QStringList home = homeEntries(w);

    fuzz::Input input(data, size);
    const uint8_t selector = input.byte();
    w.desk->saveFolder = saves;
    w.desk->dialogsAnswer = (selector & 0x04) != 0;
    w.desk->reply = static_cast<fuzz::Desk::Reply>((selector >> 3) & 3);
    QVariantList arguments;
    QString method;
    if (selector & 1) {
        method = QStringLiteral("sendDownloadBase64");
        const QString name = QString::fromUtf8(input.piece());
        const QString suffix = QString::fromUtf8(input.piece());
        arguments = {name, suffix, QString::fromUtf8(input.rest())};
    } else {
        method = QStringLiteral("sendDownloadData");
        const uint8_t type = input.byte();
        const QString typeName = type < 250 ? QString::fromLatin1(kTypes[type % kTypeCount])
                                            : QString::fromUtf8(input.piece());
        arguments = {typeName, QString::fromUtf8(input.rest())};
    }
    if (selector & 2) {
        // A number or null where the page should have sent text.
        arguments[(selector >> 5) % arguments.size()] =
            (selector & 0x80) ? QVariant(static_cast<double>(selector)) : QVariant();
    }
    w.window->onCefInvokeMethod(1, QStringLiteral("main"), method, arguments);
    fuzz::settle();
    fuzz::takePushes(w, [](const QJsonObject&) {});

    if (QFileInfo::exists(desktop) || homeEntries(w) != home) {
        std::abort();
    }
    empty(saves);
    empty(work);
    return 0;
}
