#pragma once

#include <QIODevice>
#include <QString>

class QFile;

// A folder that this user alone can reach, and new files in it that nobody else can have
// prepared. Places such as /tmp are shared by every account on the computer: a folder of a
// fixed name there may have been made first by someone else, with links inside it named after
// the files we are about to write. So a private folder is used only when it really is a folder
// (not a link), belongs to this user and is closed to group and others; files in it are only
// ever created anew (0600, never through a link, never over something already there).
class PrivateFolder {
  public:
    // What accounts other than this user's may do in a folder that is trusted.
    enum class Others {
        NoAccess,  // nothing (0700): what is kept there is this user's alone
        NoWrite,   // look, but never place, replace or remove an entry
    };

    // Makes path with its missing levels (each 0700) and checks it as isPrivate() does. A folder
    // that fails the check is left exactly as it is. False, with the reason in error, when the
    // folder cannot be used.
    static bool prepare(const QString& path, QString* error = nullptr);
    // Makes the levels of path that are missing, each 0700; existing ones keep their mode.
    // False, with the reason in error, when a level cannot be made.
    static bool makeMissingLevels(const QString& path, QString* error = nullptr);
    // Makes the one folder path (its parent must exist), 0700 from its first moment. False,
    // with the reason in error, when it cannot be made or anything (a link included) already
    // stands at path; taken (when given) then tells whether that was the reason.
    static bool makeFolder(const QString& path, QString* error = nullptr, bool* taken = nullptr);
    // Whether path is a folder (not a link) owned by this user with no access for group or
    // others; when not, error says what is wrong with it.
    static bool isPrivate(const QString& path, QString* error = nullptr);
    // Takes the write right of group and others away from path when it is a folder of this
    // user's, reached without a link; a link, another account's folder or anything else is left
    // as it is. True when a right was taken away. (A folder this program made before it made
    // them 0700 may be open to the group of a user whose umask is 002.)
    static bool withdrawOthersWrite(const QString& path);
    // Opens path, never through a link, and checks on what was opened that it is a folder of
    // this user's that others may use only as others says. The descriptor (O_PATH,
    // close-on-exec) is for the *at() calls, which then reach that very folder even if its name
    // is given to another one after the check. -1, with the reason in error, when the check
    // fails.
    static int open(const QString& path, Others others, QString* error = nullptr);
    // Creates the file at path, which must not exist yet in any form (a link, even a dangling
    // one, counts), readable and writable by this user alone, and opens file on it for writing.
    // False, with the reason in error, otherwise; what is at path then stays untouched.
    static bool createFile(const QString& path, QFile& file, QString* error = nullptr);
    // The same for the entry name of the folder open at folderFd (a descriptor such as open()
    // gives), opened with mode (write-only, perhaps unbuffered): the file is made in
    // that very folder, whatever its path has become since it was opened. Messages name the
    // file by the name file was given before (its path), else by name; a file opened on a
    // descriptor answers no name of its own afterwards.
    static bool createFile(int folderFd, const QString& name, QFile& file, QString* error = nullptr,
                           QIODevice::OpenMode mode = QIODevice::WriteOnly);
};
