#include "core/replacing_file.h"

#include <QFileInfo>

ReplacingFile::ReplacingFile(const QString& path) : path_(path) {}

ReplacingFile::~ReplacingFile() {
    if (!temp_name_.isEmpty()) {
        file_.close();
        folder_.remove(temp_name_);
    }
}

bool ReplacingFile::open(QString* error) {
    const QFileInfo target(path_);
    if (!folder_.open(target.path())) {
        if (error) {
            *error = folder_.errorString();
        }
        return false;
    }
    return folder_.createTemporary(target.fileName(), file_, &temp_name_, error);
}

bool ReplacingFile::write(const QByteArray& bytes) {
    if (!file_.isOpen()) {
        return false;
    }
    if (file_.write(bytes) != bytes.size()) {
        if (write_error_.isEmpty()) {
            write_error_ = QStringLiteral("cannot write %1: %2").arg(path_, file_.errorString());
        }
        return false;
    }
    return true;
}

bool ReplacingFile::commit(QString* error) {
    if (!file_.isOpen() || !write_error_.isEmpty()) {
        if (error) {
            *error =
                write_error_.isEmpty() ? QStringLiteral("%1 is not open").arg(path_) : write_error_;
        }
        return false;
    }
    const bool done =
        folder_.commitTemporary(file_, temp_name_, QFileInfo(path_).fileName(), error);
    // Renamed into place or removed by the commit: nothing is left to clean up.
    temp_name_.clear();
    return done;
}
