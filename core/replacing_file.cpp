#include "core/replacing_file.h"

#include <QFileInfo>

ReplacingFile::ReplacingFile(const QString& path)
    : path_(path), name_(QFileInfo(path).fileName()) {}

ReplacingFile::ReplacingFile(const FolderHandle& folder, const QString& name)
    : path_(folder.filePath(name)), name_(name), held_(true) {
    folder_.open(folder);
}

ReplacingFile::~ReplacingFile() {
    if (!temp_name_.isEmpty()) {
        file_.close();
        folder_.remove(temp_name_);
    }
}

bool ReplacingFile::open(QString* error) {
    if (!held_ && !folder_.open(QFileInfo(path_).path())) {
        if (error) {
            *error = folder_.errorString();
        }
        return false;
    }
    return folder_.createTemporary(name_, file_, &temp_name_, error);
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
    const bool done = folder_.commitTemporary(file_, temp_name_, name_, error);
    // Renamed into place or removed by the commit: nothing is left to clean up.
    temp_name_.clear();
    return done;
}
