#include "core/save_file.h"

#include <QSaveFile>

namespace savefile {

bool commitSaveFile(QSaveFile& file, QString* error) {
    if (!file.isOpen()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    if (!file.flush()) {
        if (error) {
            *error = file.errorString();
        }
        file.cancelWriting();
        // commit() after cancelWriting() removes the temporary file and leaves the target alone.
        file.commit();
        return false;
    }
    if (!file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions permissions, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    // Set on the temporary file before anything is written, and kept by the rename.
    file.setPermissions(permissions);
    if (file.write(bytes) != bytes.size()) {
        if (error) {
            *error = file.errorString();
        }
        file.cancelWriting();
        file.commit();
        return false;
    }
    return commitSaveFile(file, error);
}

}  // namespace savefile
