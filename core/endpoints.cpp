/*
 * Holds a locked table of service addresses, built from defaults and then overlaid with the ini
 * file's [endpoints] group. Lookups return copies, so callers on other threads keep a stable value
 * while set() or reload() changes the table.
 */
#include "core/endpoints.h"

#include <QFileInfo>
#include <QSettings>

#include "core/app_settings.h"

namespace {

QHash<QString, QString> defaults() {
    return {
        {Endpoints::kApiBase, QStringLiteral("https://api.zephrin.example")},
        {Endpoints::kSpeechAuthHost, QStringLiteral("https://speech.zephrin.example")},
        {Endpoints::kSpeechFileHost, QStringLiteral("https://speech.zephrin.example")},
        {Endpoints::kSpeechStreamHost, QStringLiteral("wss://speech.zephrin.example")},
        {Endpoints::kProbeHost, QStringLiteral("api.zephrin.example")},
        {Endpoints::kWebSearchPrefix, QStringLiteral("https://www.bing.com/search?q=")},
        {Endpoints::kSearchEngine, QStringLiteral("https://www.bing.com/search?q=")},
        // Shared with the cloud operator; it is configuration, never part of the program.
        {Endpoints::kTokenPassPhrase, QString()},
    };
}

}  // namespace

Endpoints& Endpoints::instance() {
    // Must not go through AppSettings::instance(), whose constructor asks this object for the
    // search engine: the two would recurse.
    static Endpoints endpoints(AppSettings::settingsFilePath());
    return endpoints;
}

Endpoints::Endpoints(const QString& iniPath) {
    reload(iniPath);
}

void Endpoints::reload(const QString& iniPath) {
    QHash<QString, QString> values = defaults();
    if (QFileInfo::exists(iniPath)) {
        QSettings file(iniPath, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        file.beginGroup(QStringLiteral("endpoints"));
        for (const QString& key : file.childKeys()) {
            // A key present but empty still replaces its default, and unknown keys are kept too.
            values.insert(key, file.value(key).toString());
        }
    }
    // The file is read before locking, so readers never wait for disk or see a half-built table.
    // Earlier set() values are dropped.
    QMutexLocker locker(&mutex_);
    values_ = std::move(values);
}

QString Endpoints::value(const QString& key) const {
    QMutexLocker locker(&mutex_);
    return values_.value(key);
}

void Endpoints::set(const QString& key, const QString& value) {
    QMutexLocker locker(&mutex_);
    values_.insert(key, value);
}
