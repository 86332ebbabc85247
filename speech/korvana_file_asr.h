#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "speech/korvana_credentials.h"
#include "speech/korvana_trans_result.h"

class KorvanaTokenProvider;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One file transcription, run on a thread of its own: waits for a token, uploads the PCM to the
// file-transcription service, polls until the transcript exists and parses its lines. Emits
// exactly one of finished and failed. The thread blocks for the whole job (its waits run local
// event loops), so every request has a time-out of silence (bytes still moving keep it going);
// an owner ends a job early by setting its cancel flag and quitting its thread.
class KorvanaFileAsr : public QObject {
    Q_OBJECT
  public:
    struct Timings {
        int pollIntervalMs = 1000;
        int maxPolls = 300;
        // A request ends after this long without a byte moving either way.
        int uploadTimeoutMs = 120000;
        int pollTimeoutMs = 30000;
        // The longest wait for a token refresh that runs on another thread.
        int tokenWaitMs = 40000;
    };

    // Failure codes that say the service could not be reached or asked, not that it refused the
    // audio: worth another try later.
    static constexpr int kNoTokenCode = -3;
    static constexpr int kTransportFailedCode = -5;

    KorvanaFileAsr(KorvanaTokenProvider* provider, const KorvanaCredentials& credentials,
                   QObject* parent = nullptr);
    ~KorvanaFileAsr() override;

    void setTimings(const Timings& timings) { timings_ = timings; }

    // Set from any thread, together with quitting the job's thread (which ends every wait of
    // the job), it fails the job with -9 "cancelled". An owner that may outlive the job keeps
    // the flag and never touches the job itself.
    std::shared_ptr<std::atomic_bool> cancelFlag() const { return cancelled_; }

    // Splits a transcript body into its lines' objects. False when no line is a transcript line
    // (a JSON object carrying a "text" string): such a body is an error reply, not a transcript.
    static bool parseTranscript(QByteArray body, KorvanaTransResult* result);
    // The service answers with an HTML page while the transcript does not exist yet.
    static bool isPendingPage(const QByteArray& body);

  public slots:
    void transcribe(const QString& pcmPath, const QString& lanid, int mp);

  signals:
    void finished(const KorvanaTransResult& r);
    void failed(int code, const QString& msg);

  private:
    enum class Wait { Done, TimedOut, Cancelled };

    QString waitForToken();
    QString postFileAsr(const QByteArray& pcm, const QString& fileName, const QString& lanid,
                        int mp, const QString& token);
    // 0 with a transcript in result, or the failure code with msg set.
    int fetchAndParse(const QString& tts, const QString& token, KorvanaTransResult* result,
                      QString* msg);
    Wait waitForReply(QNetworkReply* reply, int timeoutMs);
    bool sleepMs(int ms);
    void applyAuthHeaders(QNetworkRequest* request, const QString& token,
                          const KorvanaCredentials& c) const;

    KorvanaTokenProvider* provider_ = nullptr;
    KorvanaCredentials credentials_;
    QNetworkAccessManager* network_ = nullptr;  // child of the job, made on first use
    int last_code_ = 0;
    QString last_msg_;
    Timings timings_;
    std::shared_ptr<std::atomic_bool> cancelled_;
};
