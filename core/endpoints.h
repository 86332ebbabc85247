#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

// Where the program talks to: the cloud API base, the speech-service base URLs, the
// reachability probe host, the web-search prefix and the cloud's shared pass phrase for the
// token request. Each has a built-in default and can be overridden in the [endpoints] group of
// "setting.ini", which AppSettings::save never writes. Tests point these at loopback fakes with
// set(). Values are read on cloud and recording threads, so every access takes the lock.
// Secrets (the pass phrase) are never logged by anyone: read them, do not print them.
class Endpoints {
  public:
    // Keys of the [endpoints] group.
    static constexpr const char* kApiBase = "api_base";
    static constexpr const char* kSpeechAuthHost = "speech_auth_host";
    static constexpr const char* kSpeechFileHost = "speech_file_host";
    static constexpr const char* kSpeechStreamHost = "speech_stream_host";
    static constexpr const char* kProbeHost = "probe_host";
    static constexpr const char* kWebSearchPrefix = "web_search_prefix";
    static constexpr const char* kSearchEngine = "search_engine";
    static constexpr const char* kTokenPassPhrase = "token_pass_phrase";

    static Endpoints& instance();

    // Defaults overlaid with the [endpoints] group of the given ini file (when it exists).
    explicit Endpoints(const QString& iniPath);

    QString apiBase() const { return value(kApiBase); }
    QString speechAuthHost() const { return value(kSpeechAuthHost); }
    QString speechFileHost() const { return value(kSpeechFileHost); }
    QString speechStreamHost() const { return value(kSpeechStreamHost); }
    QString probeHost() const { return value(kProbeHost); }
    QString webSearchPrefix() const { return value(kWebSearchPrefix); }
    QString searchEngineDefault() const { return value(kSearchEngine); }
    QString tokenPassPhrase() const { return value(kTokenPassPhrase); }

    QString value(const QString& key) const;
    void set(const QString& key, const QString& value);

    // Reads the [endpoints] group of the file again over the defaults.
    void reload(const QString& iniPath);

  private:
    mutable QMutex mutex_;
    QHash<QString, QString> values_;
};
