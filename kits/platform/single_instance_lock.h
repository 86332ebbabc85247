#pragma once

#include <QString>

// A per-user, system-wide name that only one process can hold at a time (the single-instance
// guard). Held as an exclusive lock on a file in the user's runtime folder; the lock goes away
// with the process, so a crash never leaves the name taken.
class SingleInstanceLock {
  public:
    enum class Result { Acquired, AlreadyExists, Failed };

    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the name. Failed means the lock file could not be used at all.
    Result acquire(const QString& name);
    // Gives the name up; harmless when nothing is held.
    void release();

    // The lock file used for a name.
    static QString lockFilePath(const QString& name);

  private:
    int fd_ = -1;
};
