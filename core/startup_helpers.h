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
// "./debug.log".
void debugLogMessageHandler(QtMsgType type, const QMessageLogContext& context,
                            const QString& message);

// Makes sure "<dir>/log4qt.conf" exists and its log root points at dir; returns its path.
QString ensureLogConfig(const QString& dir);

// Empties the browser cache folder except the pages' "Local Storage" folders.
void clearCefCache(const QString& path);
