#pragma once

#include <QByteArray>
#include <QString>

// Permission bits of files written in place of others (the updater's installs). A file made with
// QFile gets 0666 less the umask, and renamed over another it does not take that one's mode: an
// updated program would lose its run bit, an updated private file would open to everyone. So a
// file that replaces another gets that file's permission bits, and a new one the bits a new file
// of its kind gets: 0644, or 0755 for a program, less the umask. Modes are set through an open
// descriptor, never by name.
class FileMode {
  public:
    // The process's file mode creation mask, read without changing it (umask() can only be
    // read by setting it, which races with every thread that creates a file meanwhile).
    static unsigned umask();
    // The mode of a new file: 0644, or 0755 when it is a program, less the umask.
    static unsigned forNewFile(bool program);
    // Whether a file starting with head is one the system runs: an ELF image or a script with
    // its "#!" line.
    static bool isProgram(const QByteArray& head);
    // The permission bits (no set-id or sticky bits) of the regular file at path, reached
    // through a link; -1 when no regular file stands there.
    static int ofExisting(const QString& path);
    // Sets the permission bits of the open file fd. False, with the reason in error.
    static bool set(int fd, unsigned mode, QString* error = nullptr);
    // Gives the regular file at path (never reached through a link) the mode it must have in
    // target's place: the permission bits of the file at target, or, where none stands there,
    // those of a new file, a program's when path starts like one. False, with the reason in
    // error; path then keeps its mode.
    static bool setForPlace(const QString& path, const QString& target, QString* error = nullptr);

    // For tests of what a failed change does: the next allowed changes succeed, every later
    // one fails with EPERM, as on a file system that keeps modes of its own. A negative count
    // (the default) lets every change through.
    static void failChangesAfter(int allowed);
};
