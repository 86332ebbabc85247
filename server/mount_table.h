#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <QString>

// A file opened for serving; closed with the last answer that reads it.
class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// What a request path names through the mount table.
struct ResolvedPath {
    enum Kind { Missing, Folder, File };
    Kind kind = Missing;
    std::shared_ptr<OpenFile> file;  // set for a File
    long long size = 0;
    const char* contentType = "";  // for a File
};

// The folders the loopback server serves, each under its mount point, searched in the order
// they were added. Entries are added while requests are being resolved on other threads (the
// record folder is mounted again when the user picks a new one).
//
// A request path never leaves its mount folder: ".." is refused, and what is opened is checked
// to lie inside the folder by the kernel (no symbolic link followed) or, for paths through a
// link, by its real path.
class MountTable {
  public:
    // folder must exist; false for a missing folder or a mount point not starting with "/".
    bool add(const QString& mountPoint, const QString& folder);
    void clear();
    // The first entry whose folder holds the path: a file (opened) or a folder; else Missing.
    ResolvedPath resolve(const std::string& path) const;

  private:
    struct Entry {
        std::string mountPoint;
        QString folder;             // canonical: symbolic links resolved
        std::string folderEncoded;  // the same in the file system's encoding
    };

    using Entries = std::vector<Entry>;
    // Replaced whole by add and clear, so that resolving (file-system calls, which may be slow
    // on a network share or a sleeping disk) holds no lock that add, on the GUI thread, waits
    // for.
    std::shared_ptr<const Entries> snapshot() const;

    mutable std::shared_mutex mutex_;
    std::shared_ptr<const Entries> entries_ = std::make_shared<const Entries>();
};

// The content type answered for a file name, by its suffix.
const char* contentTypeFor(const std::string& fileName);
// Whether the HTTP library compresses an answer of this type for a client that accepts it.
bool isCompressedType(const char* contentType);
