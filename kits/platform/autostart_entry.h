#pragma once

#include <QString>
#include <QStringList>

// Starting the program with the user's session: an XDG autostart entry
// "<config>/autostart/Zephrin.desktop" whose Exec line holds the program's full path, quoted by
// the Desktop Entry rules. <config> is $XDG_CONFIG_HOME, or ~/.config without it.
class AutostartEntry {
  public:
    // The entry's file.
    static QString filePath();

    // The command the entry starts, unquoted, one element per argument; empty when there is no
    // entry, it has no Exec line, or it is hidden (Hidden=true turns an autostart entry off).
    static QStringList command();

    // True when the entry starts exactly programPath, with no arguments.
    static bool isEnabled(const QString& programPath);

    // Writes the entry for programPath (replacing any other one). False when it cannot be
    // written, with the reason in *error when given.
    static bool enable(const QString& programPath, QString* error = nullptr);

    // Removes the entry; true when none is left (also when there was none).
    static bool disable(QString* error = nullptr);

    // The Exec value for a program path: one quoted argument, escaped for the Desktop Entry
    // format. parseExec undoes it and splits any Exec value into its arguments.
    static QString execValue(const QString& programPath);
    static QStringList parseExec(const QString& value);
};
