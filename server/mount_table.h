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
    bool record = false;           // a File under kRecordsPath: answered with kRecordHeaders
};

// Under this path lie the records the program writes, in a folder the user picks (the downloads
// folder, say, or one that holds it) where other programs put files too. A page from there
// would run as one of the program's own pages, so nothing but the record files is served under
// it (isRecordFileName), from whichever mount folder holds them: any other file, and every
// folder, is missing there (a folder's redirect would also tell which records exist).
inline constexpr char kRecordsPath[] = "/records";
// The headers of every answer that carries a record file, in the order the HTTP library writes
// them: the browser takes the file for the type its name gives and, shown as a document, runs
// nothing in it.
inline constexpr const char* kRecordHeaders[][2] = {{"Content-Security-Policy", "sandbox"},
                                                    {"X-Content-Type-Options", "nosniff"}};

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

// Whether a request path lies under kRecordsPath, with repeated slashes and "." levels taken
// out and letter case ignored, as a folder of the disk might read it.
bool isUnderRecords(const std::string& path);
// The files a record's folder holds, by name: its audio (".mp3", ".wav") and raw recording
// (".pcm"), and its record "reply.json".
bool isRecordFileName(const std::string& name);
// The path with repeated slashes merged and "." levels dropped: "//a/./b/" is "/a/b/". A
// browser reads a redirect's Location that begins with "//" as naming another host.
std::string tidyPath(const std::string& path);

// The content type answered for a file name, by its suffix.
const char* contentTypeFor(const std::string& fileName);
// Whether the HTTP library compresses an answer of this type for a client that accepts it.
bool isCompressedType(const char* contentType);
