#include "core/save_file.h"

#include "core/replacing_file.h"

namespace savefile {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    ReplacingFile file(path);
    if (!file.open(error)) {
        return false;
    }
    file.write(bytes);
    return file.commit(error);
}

}  // namespace savefile
