#pragma once

#include <QFileDevice>
#include <QString>

class QSaveFile;

// Files written beside their target and renamed over it once complete, so that a reader sees
// the old content or the new one and never a cut-short file.
//
// QSaveFile::commit() alone is not enough: a write smaller than the file's buffer reaches the
// disk only in commit()'s final flush, and commit() ignores a failure of that flush (a full
// disk) and renames the short file over the target all the same. commitSaveFile() flushes
// first and checks it.
namespace savefile {

// Files that hold the user's recordings, transcripts or tokens: this user only.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Flushes and commits an open save file. On any failure the write is cancelled, the target
// keeps its previous content, and false is returned with the reason in error (when given).
bool commitSaveFile(QSaveFile& file, QString* error = nullptr);

// Replaces the file at path by bytes with the given permissions, as above. False, with the
// reason in error, when the file could not be written completely; the old file then stays.
bool writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QFileDevice::Permissions permissions = kPrivateFile,
                         QString* error = nullptr);

}  // namespace savefile
