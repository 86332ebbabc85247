#pragma once

#include <QByteArray>
#include <QString>

class FolderHandle;

// Files written beside their target and renamed over it once complete (see ReplacingFile), so
// that a reader sees the old content or the new one and never a cut-short file.
namespace savefile {

// Replaces the file at path by bytes, readable and writable by this user alone from the first
// moment (it holds the user's recordings, transcripts or tokens). False, with the reason in
// error, when the file could not be written completely; the old file then stays. A link at path
// is replaced itself, never written through; a link in the place of path's folder is refused.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// The same for the file name in the folder that folder holds (see FolderHandle).
bool writeFileAtomically(const FolderHandle& folder, const QString& name, const QByteArray& bytes,
                         QString* error = nullptr);

}  // namespace savefile
