#pragma once

#include <QString>
#include <QtGlobal>

#include "kits/platform/single_instance_lock.h"

// Helpers of the program entry, kept beside main so they can be tested on their own.

// The process-wide single-instance lock that main takes.
SingleInstanceLock& singleInstanceLock();
// The folder of that lock: one per user, whatever the session's environment
// ("<home>/.local/state/Zephrin"), so that a start from cron or "sudo -u" meets the same lock as
// one from the desktop.
QString singleInstanceLockFolder();
// Takes the process-wide lock under the single-instance name.
SingleInstanceLock::Result acquireSingleInstance();
// Gives the single-instance name up so a newly started instance runs (restart); harmless when
// nothing is held.
void releaseSingleInstanceMutex();

// Message handler for the time before logging is configured: appends each message to
// "./debug.log" when that is a regular file of this user's (not a link), or creates it 0600.
void debugLogMessageHandler(QtMsgType type, const QMessageLogContext& context,
                            const QString& message);

// Where the program keeps what it writes beside itself: a writable program folder holds the
// logs, the browser cache and the token cache as it always has (the updater and existing
// installs rely on it); a read-only one (an install under /opt or /usr) sends them to the user's
// XDG state, cache and data folders, each in a "Zephrin" folder of its own.
struct ProgramFolders {
    QString logRoot;        // holds "log4qt.conf", and the daily logs in "logs" below it
    QString cefCache;       // the browser cache folder
    QString tokenCacheDir;  // the token cache's folder; empty: the current folder, which the
                            // hub makes the program folder
    bool relocated = false;
};

// This user's cache folder of the program ("<XDG cache home>/Zephrin"); not created here.
QString userCacheFolder();
// The folders for a program folder, given whether it can be written. Reads the XDG variables
// (absolute values only, as the XDG rules say) with their usual defaults under the home.
ProgramFolders programFoldersFor(const QString& programDir, bool writable);
// The folders of the running program (its folder as Qt reports it, checked for writing).
ProgramFolders programFolders();
// The same, with the relocated log root and cache parent created for this user alone.
ProgramFolders prepareProgramFolders();
// Logs, once, where the files of a read-only program folder went; nothing for a writable one.
void logProgramFolders(const ProgramFolders& folders);
// The token cache file's folder (created when it is missing).
QString tokenCacheFolder();
// Creates a folder and any missing parents, each made readable by this user alone (0700), as
// the XDG rules ask of folders a program creates. Existing folders keep their mode.
bool makePrivatePath(const QString& path);

// Configures logging from "<logRoot>/log4qt.conf" (created with the defaults when missing) and
// hands every Qt message to it. When that file can be neither read nor written, logs to stderr
// instead and says so there; returns false in that case.
bool configureLogging(const QString& logRoot);

// Makes sure "<dir>/log4qt.conf" exists and its log root points at dir; returns its path.
QString ensureLogConfig(const QString& dir);

// Empties the browser cache folder except the pages' "Local Storage" folders.
void clearCefCache(const QString& path);
