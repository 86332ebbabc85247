#pragma once

#include <QString>
#include <QtGlobal>

#include "kits/platform/single_instance_lock.h"

// Helpers of the program entry, kept beside main so they can be tested on their own.

// The name that only one running instance may hold.
inline constexpr char kSingleInstanceName[] = "tarvikmouse_20240712_v10";
// The notice a second start sends to the running instance.
inline constexpr char kSingleInstanceNotice[] = "tavrix already open";
inline constexpr quint16 kSingleInstancePort = 7755;

// The process-wide single-instance lock that main takes.
SingleInstanceLock& singleInstanceLock();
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
