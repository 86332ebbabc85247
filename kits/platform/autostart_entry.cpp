#include "kits/platform/autostart_entry.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include "kits/platform/private_folder.h"

namespace {

const char kGroup[] = "[Desktop Entry]";

// Characters that must be escaped with a backslash inside a quoted Exec argument.
bool needsQuoteEscape(QChar c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

// The escapes of a string value, which the format applies before the Exec quoting.
QString escapeString(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == '\\') {
            out += QLatin1String("\\\\");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else {
            out += c;
        }
    }
    return out;
}

QString unescapeString(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A lone backslash at the end of the text is kept.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        // Consuming both characters keeps the second backslash of a pair from starting another
        // escape: two backslashes and an n become one backslash and an n, not a line break.
        const QChar next = text.at(++i);
        if (next == 's') {
            out += ' ';
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 't') {
            out += '\t';
        } else if (next == 'r') {
            out += '\r';
        } else if (next == '\\') {
            out += '\\';
        } else {
            // Not a string escape: left for the quoting rules.
            out += c;
            out += next;
        }
    }
    return out;
}

// "%%" is a literal per cent sign; any other field code stays as written.
QString unescapePercent(const QString& argument) {
    QString out;
    for (int i = 0; i < argument.size(); ++i) {
        out += argument.at(i);
        if (argument.at(i) == '%' && i + 1 < argument.size() && argument.at(i + 1) == '%') {
            // Skips the second sign of a pair so that it cannot pair with a third: "%%%" becomes
            // "%%".
            ++i;
        }
    }
    return out;
}

// found means that the file could be opened, even if it holds no Exec line; exec is the raw value,
// still escaped.
struct EntryKeys {
    bool found = false;
    QString exec;
    bool hidden = false;
};

EntryKeys readEntry(const QString& path) {
    EntryKeys keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return keys;
    }
    keys.found = true;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            // Other groups may have an Exec key of their own, so keys count only while the main
            // group is open.
            inGroup = line == QLatin1String(kGroup);
            continue;
        }
        // Splits at the first equals sign; later ones belong to the value, as in a command with
        // "--mode=x".
        const int eq = line.indexOf('=');
        if (!inGroup || eq < 0) {
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec")) {
            keys.exec = value;
        } else if (key == QLatin1String("Hidden")) {
            keys.hidden = value == QLatin1String("true");
        }
    }
    return keys;
}

}  // namespace

QString AutostartEntry::filePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1String("/autostart/Zephrin.desktop");
}

// Gives the command as separate arguments, or an empty list when the file cannot be read, is
// marked hidden or has no command.
QStringList AutostartEntry::command() {
    const EntryKeys keys = readEntry(filePath());
    // In the desktop entry format, Hidden=true means the entry counts as deleted.
    if (!keys.found || keys.hidden) {
        return {};
    }
    return parseExec(keys.exec);
}

bool AutostartEntry::isEnabled(const QString& programPath) {
    // The command must be exactly this path with no further arguments. An empty path is ruled out
    // first, because an Exec value of two bare quotes parses to one empty argument and would match
    // it.
    return !programPath.isEmpty() && command() == QStringList{programPath};
}

bool AutostartEntry::enable(const QString& programPath, QString* error) {
    const QString path = filePath();
    // Folders made here are this user's alone, as every folder the program makes; one that is
    // already there keeps its mode.
    const QString folder = QFileInfo(path).absolutePath();
    if (!PrivateFolder::makeMissingLevels(folder) || !QFileInfo(folder).isDir()) {
        if (error) {
            *error = QStringLiteral("cannot create the folder %1").arg(folder);
        }
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << kGroup << '\n'
        << "Type=Application\n"
        << "Name=Zephrin\n"
        << "Exec=" << execValue(programPath) << '\n'
        << "Terminal=false\n";
    out.flush();
    if (!file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

bool AutostartEntry::disable(QString* error) {
    QFile file(filePath());
    // exists() follows links and is false for a dangling one, which still has to be removed. An
    // entry that is already absent counts as success.
    if (!file.exists() && !QFileInfo(filePath()).isSymLink()) {
        return true;
    }
    if (!file.remove()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

// Applies the quoting first and the string escapes last. For /opt/a$b the quoting puts one
// backslash before the dollar sign, and the string escape doubles it, so the file holds two. A
// percent sign is doubled so that it is not read as a field code.
QString AutostartEntry::execValue(const QString& programPath) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : programPath) {
        if (needsQuoteEscape(c)) {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return escapeString(quoted);
}

QStringList AutostartEntry::parseExec(const QString& value) {
    // Undoes the layers of execValue from the outside in: string escapes here, then quotes and
    // their backslashes, then doubled percent signs for each argument.
    const QString text = unescapeString(value);
    QStringList arguments;
    int i = 0;
    while (i < text.size()) {
        if (text.at(i).isSpace()) {
            ++i;
            continue;
        }
        QString argument;
        if (text.at(i) == '"') {
            ++i;
            while (i < text.size() && text.at(i) != '"') {
                // Inside quotes a backslash makes the next character literal, so an escaped quote
                // does not end the argument.
                if (text.at(i) == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                argument += text.at(i++);
            }
            // With an unterminated quote this steps past the end of the text, which just ends the
            // outer loop.
            ++i;  // the closing quote
        } else {
            while (i < text.size() && !text.at(i).isSpace()) {
                argument += text.at(i++);
            }
        }
        arguments << unescapePercent(argument);
    }
    return arguments;
}
