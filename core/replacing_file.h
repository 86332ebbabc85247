#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "kits/platform/folder_handle.h"

// A file written beside its target and put in its place only once complete, so that a reader
// sees the old content or the new one and never a cut-short file; what is not committed is
// removed with the object. Nobody else can read it at any moment, and nothing is written through
// a link: the target's folder is held by its descriptor (and must not itself be a link), the
// temporary is created there anew at 0600, and the rename replaces the target's name itself.
class ReplacingFile {
  public:
    explicit ReplacingFile(const QString& path);
    // The file name in the folder that folder holds, that very folder whatever its path has
    // become since it was opened.
    ReplacingFile(const FolderHandle& folder, const QString& name);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary. False, with the reason in error, when the folder cannot be used.
    bool open(QString* error = nullptr);
    // Appends bytes; false when they did not all reach the file (commit then fails too).
    bool write(const QByteArray& bytes);
    // Puts the file in the target's place. False, with the reason in error, when anything
    // written since open() failed or the file cannot be completed; the target then keeps its
    // previous content.
    bool commit(QString* error = nullptr);
    // The target, for messages.
    QString path() const { return path_; }

  private:
    QString path_;
    QString name_;
    // Given by the owner: not reopened by its path.
    bool held_ = false;
    FolderHandle folder_;
    QFile file_;
    QString temp_name_;
    QString write_error_;
};
