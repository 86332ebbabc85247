#pragma once

#include <QString>

// An exclusive hold on a folder, for work that two processes must never do in it at once (the
// updater's downloads and installation in the program folder). It is a lock on the folder
// itself, so it leaves no file behind, and it goes away with the process, so a crash never keeps
// the folder taken.
class FolderLock {
  public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the folder without waiting. HeldElsewhere: another process (or another FolderLock
    // of this one) holds it. Failed: the folder cannot be locked at all; errorString() says why.
    Result tryLock(const QString& folder);
    void release();

    QString errorString() const { return error_; }

  private:
    int fd_ = -1;
    QString error_;
};
