#include "core/save_file.h"

#include "core/replacing_file.h"

namespace savefile {

namespace {

bool writeAll(ReplacingFile& file, const QByteArray& bytes, QString* error) {
    if (!file.open(error)) {
        return false;
    }
    file.write(bytes);
    return file.commit(error);
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    ReplacingFile file(path);
    return writeAll(file, bytes, error);
}

bool writeFileAtomically(const FolderHandle& folder, const QString& name, const QByteArray& bytes,
                         QString* error) {
    ReplacingFile file(folder, name);
    return writeAll(file, bytes, error);
}

}  // namespace savefile
