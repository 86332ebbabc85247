#pragma once

#include <QString>

#include "kits/platform/folder_lock.h"

// A per-user, system-wide name that only one process can hold at a time (the single-instance
// guard). Held as an exclusive lock on a file in a folder that only this user can write; the
// lock goes away with the process, so a crash never leaves the name taken. A folder or lock
// file that belongs to someone else, or a lock file others could open, is refused: another
// account must not be able to hold the name for us. The lock file is a FolderLock's.
class SingleInstanceLock {
  public:
    enum class Result { Acquired, AlreadyExists, Failed };

    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the name as "<folder>/<name>.lock". Missing folders are created for this user alone
    // (0700). Failed means the lock could not be used at all; errorString() says why.
    Result acquire(const QString& folder, const QString& name);
    // Gives the name up; harmless when nothing is held.
    void release();

    // Why the last acquire failed; empty after any other result.
    QString errorString() const { return error_; }

  private:
    // The lock's folder, made or tightened and then checked: its descriptor, or -1 with error_.
    int openPrivateFolder(const QString& folder);

    FolderLock lock_;  // the lock file in the folder
    QString error_;
};
