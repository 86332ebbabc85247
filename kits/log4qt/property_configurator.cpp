/*
 * Reads log4j-style properties and applies them to the root logger. Text is parsed into raw pairs,
 * references are resolved into a second table, and configure then works from that table alone:
 * reset, threshold and Qt message handling first, then the root level and the appenders it names.
 * Settings whose keys are absent keep their current or default values.
 */
#include "kits/log4qt/property_configurator.h"

#include <QFile>
#include <QRegularExpression>
#include <memory>

#include "kits/log4qt/console_appender.h"
#include "kits/log4qt/daily_file_appender.h"
#include "kits/log4qt/log_manager.h"
#include "kits/log4qt/logger.h"

namespace Log4Qt {

namespace {

bool isTrue(const QString& value) {
    return value.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString resolve(const QHash<QString, QString>& raw, const QString& value, int depth = 0) {
    // The depth limit ends circular references: with a=${a} the expansion stops at depth 9 and
    // leaves the text "${a}" in the value.
    if (depth > 8 || !value.contains(QLatin1String("${"))) {
        return value;
    }
    static const QRegularExpression ref(QStringLiteral("\\$\\{([^}]*)\\}"));
    QString out;
    int last = 0;
    auto it = ref.globalMatch(value);
    while (it.hasNext()) {
        const auto match = it.next();
        out += value.mid(last, match.capturedStart() - last);
        // The inserted value may hold references itself, hence the recursion. An undefined name
        // gives an empty string.
        out += resolve(raw, raw.value(match.captured(1)), depth + 1);
        last = match.capturedEnd();
    }
    out += value.mid(last);
    return out;
}

std::unique_ptr<Appender> makeAppender(const QHash<QString, QString>& p, const QString& name) {
    const QString prefix = QStringLiteral("log4j.appender.") + name;
    const QString type = p.value(prefix).trimmed();
    std::unique_ptr<Appender> appender;
    // Only the end of the class name counts, so a name with a package prefix in front is accepted
    // as well.
    if (type.endsWith(QLatin1String("ConsoleAppender"))) {
        auto console = std::make_unique<ConsoleAppender>(name);
        console->setTarget(p.value(prefix + ".target"));
        appender = std::move(console);
    } else if (type.endsWith(QLatin1String("DailyFileAppender"))) {
        auto daily = std::make_unique<DailyFileAppender>(name);
        daily->setFile(p.value(prefix + ".file").trimmed());
        // Testing for the key first keeps the appender's own default when the property is absent;
        // isTrue of a missing value would switch appending off.
        if (p.contains(prefix + ".appendFile")) {
            daily->setAppendFile(isTrue(p.value(prefix + ".appendFile")));
        }
        if (p.contains(prefix + ".datePattern")) {
            daily->setDatePattern(p.value(prefix + ".datePattern").trimmed());
        }
        // A missing or non-numeric value converts to 0, which turns the removal of old files off.
        daily->setKeepDays(p.value(prefix + ".keepDays").trimmed().toInt());
        appender = std::move(daily);
    } else {
        return nullptr;
    }
    if (p.contains(prefix + ".threshold")) {
        appender->setThreshold(Level::fromString(p.value(prefix + ".threshold")));
    }
    if (p.contains(prefix + ".layout.ConversionPattern")) {
        appender->layout().setConversionPattern(p.value(prefix + ".layout.ConversionPattern"));
    }
    return appender;
}

}  // namespace

QHash<QString, QString> PropertyConfigurator::parse(const QString& text) {
    QHash<QString, QString> raw;
    const QStringList lines = text.split('\n');
    QString pending;
    for (QString line : lines) {
        line = line.trimmed();
        // Blank lines and comments are skipped only outside a continuation; after a trailing
        // backslash, a line starting with # belongs to the value.
        if (pending.isEmpty() && (line.isEmpty() || line.startsWith('#') || line.startsWith('!'))) {
            continue;
        }
        // Lines are already trimmed, so the indentation of a continued line vanishes: "a=x\"
        // followed by "  y" gives "a=xy".
        if (line.endsWith('\\')) {
            pending += line.chopped(1);
            continue;
        }
        line = pending + line;
        pending.clear();
        int sep = -1;
        // The first separator of either kind wins, so "file=C:/logs" splits at the equals sign and
        // keeps the colon in the value.
        for (int i = 0; i < line.size(); ++i) {
            if (line.at(i) == '=' || line.at(i) == ':') {
                sep = i;
                break;
            }
        }
        // Skips lines with no separator and lines with an empty key.
        if (sep <= 0) {
            continue;
        }
        // A repeated key replaces the earlier value.
        raw.insert(line.left(sep).trimmed(), line.mid(sep + 1).trimmed());
    }
    // Resolving waits until all lines are read, so a value may refer to a key defined further
    // down.
    QHash<QString, QString> resolved;
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        resolved.insert(it.key(), resolve(raw, it.value()));
    }
    return resolved;
}

bool PropertyConfigurator::configure(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    return configure(parse(QString::fromUtf8(file.readAll())));
}

bool PropertyConfigurator::configure(const QHash<QString, QString>& p) {
    Logger& root = Logger::root();
    // Has to come before appenders are added. Without a reset the existing ones stay, and
    // configuring twice doubles the output.
    if (isTrue(p.value(QStringLiteral("log4j.reset")))) {
        root.removeAllAppenders();
    }
    if (p.contains(QStringLiteral("log4j.threshold"))) {
        root.setRepositoryThreshold(Level::fromString(p.value(QStringLiteral("log4j.threshold"))));
    }
    if (p.contains(QStringLiteral("log4j.handleQtMessages"))) {
        LogManager::setHandleQtMessages(isTrue(p.value(QStringLiteral("log4j.handleQtMessages"))));
    }
    const QStringList rootSpec =
        p.value(QStringLiteral("log4j.rootLogger")).split(',', Qt::SkipEmptyParts);
    // The first entry is the level, the rest are appender names: "INFO, console, daily" sets Info
    // and builds two appenders. An empty specification leaves level and appenders as they are.
    if (!rootSpec.isEmpty()) {
        const Level::Value level = Level::fromString(rootSpec.first());
        root.setLevel(level == Level::Null ? Level::All : level);
        for (int i = 1; i < rootSpec.size(); ++i) {
            // An appender of unknown type comes back null and is skipped; the others are still
            // added.
            if (auto appender = makeAppender(p, rootSpec.at(i).trimmed())) {
                root.addAppender(std::move(appender));
            }
        }
    }
    return true;
}

}  // namespace Log4Qt
