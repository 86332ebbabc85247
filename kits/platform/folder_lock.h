#pragma once

#include <QString>

// An exclusive hold on a folder, for work that two processes must never do in it at once (the
// updater's downloads and installation in the program folder). It is a lock on a file of this
// user's alone in the folder (0600, kept there between runs), not on the folder itself: any
// account that may read a folder may lock it, and so could keep the work from ever starting.
// The lock goes away with the process, so a crash never keeps the folder taken.
class FolderLock {
  public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    // The lock file's name in the folder.
    static constexpr char kFileName[] = ".folder.lock";

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the folder without waiting. HeldElsewhere: another process (or another FolderLock
    // of this one) holds it. Failed: the folder cannot be locked at all (it cannot be written,
    // or its lock file is a link, another account's or open to others); errorString() says why.
    Result tryLock(const QString& folder);
    // The same with the lock file name in the folder open as folderFd (a descriptor of the
    // folder that was checked; folder is its path, for messages).
    Result tryLockAt(int folderFd, const QString& folder, const QString& name);
    void release();

    QString errorString() const { return error_; }

  private:
    int fd_ = -1;
    QString error_;
};
