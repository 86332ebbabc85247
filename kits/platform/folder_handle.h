#pragma once

#include <QIODevice>
#include <QString>

#include "kits/platform/private_folder.h"

class QFile;

// A folder held by an open descriptor, opened never through a link: the names given to it are
// looked up in that very folder, even when its path is later given to another folder or to a
// link (someone who may write in the folder above could swap it between two steps). The files
// it makes are new, 0600 from their first moment, and never reached through a link.
class FolderHandle {
  public:
    FolderHandle() = default;
    explicit FolderHandle(const QString& path) { open(path); }
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Lets go of a folder held before, then opens path, which must be a folder and not a link.
    // False, with the reason in errorString(), otherwise.
    bool open(const QString& path);
    // Opens path as open(path) does, and keeps it only when it is a folder of this user's that
    // other accounts may use only as others says (see PrivateFolder::open).
    bool open(const QString& path, PrivateFolder::Others others);
    // Opens the entry name of the folder parent holds, never through a link: that very folder's
    // entry, whatever parent's path has become since. Named by parent's path and name.
    bool open(const FolderHandle& parent, const QString& name);
    // Holds the folder that other holds (its path too), as a descriptor of its own.
    bool open(const FolderHandle& other);
    bool isOpen() const { return fd_ >= 0; }
    QString path() const { return path_; }
    QString errorString() const { return error_; }
    // The path of the entry name, for messages and for readers that go by path.
    QString filePath(const QString& name) const;

    // Creates the entry name, which must not exist in any form (a link, even a dangling one,
    // counts), and opens file on it (write-only, perhaps unbuffered); the file is named by its
    // path. False, with the reason in error, otherwise: what stands at name stays untouched.
    bool createFile(const QString& name, QFile& file, QString* error = nullptr,
                    QIODevice::OpenMode mode = QIODevice::WriteOnly) const;
    // Opens the file at the entry name for reading, never through a link; the file is named
    // by its path. False, with the reason in error, otherwise.
    bool openFile(const QString& name, QFile& file, QString* error = nullptr) const;
    // Makes the folder name, 0700 from its first moment; anything standing there already (a
    // link included) makes it fail, and taken (when given) then says so. False, with the reason
    // in error, when it cannot be made.
    bool makeFolder(const QString& name, QString* error = nullptr, bool* taken = nullptr) const;
    // Creates a new file beside name under a name of its own (name, a dot and six random
    // characters), as createFile does, and answers that name in tempName.
    bool createTemporary(const QString& name, QFile& file, QString* tempName,
                         QString* error = nullptr) const;
    // Puts the written file, open on the entry tempName, in the place of name: its bytes are
    // flushed and synced to the disk, it is closed, and tempName is renamed to name, which
    // replaces what stood there; a link standing there is replaced itself, never written
    // through. On failure tempName is removed, name keeps what it had, and false is answered
    // with the reason in error.
    bool commitTemporary(QFile& file, const QString& tempName, const QString& name,
                         QString* error = nullptr) const;
    // Removes the entry name (a link itself, never what it leads to). False when there was
    // nothing to remove or it cannot be removed.
    bool remove(const QString& name) const;

  private:
    // Lets go of a folder held before and takes fd (which may be -1), named path.
    void adopt(int fd, const QString& path);

    int fd_ = -1;
    QString path_;
    QString error_;
};
