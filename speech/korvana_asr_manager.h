#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <memory>

#include "speech/korvana_credentials.h"
#include "speech/korvana_file_asr.h"
#include "speech/korvana_trans_result.h"

class KorvanaStreamAsr;
class KorvanaTokenProvider;
class RealtimeAsrI;

// The shell's one entry to the speech service: keeps the credentials, owns the token provider
// on a token thread of its own, makes the streaming recognisers and transcribes recorded PCM
// files again, each on a thread of its own. Lives on the GUI thread. Its destruction cancels
// and awaits the running file jobs and detaches the recognisers it made before the provider
// goes away.
class KorvanaAsrManager : public QObject {
    Q_OBJECT
  public:
    explicit KorvanaAsrManager(QObject* parent = nullptr);
    ~KorvanaAsrManager() override;

    // Stores the credentials, hands them to the provider and queues a token refresh on the
    // token thread.
    void setConfig(const KorvanaCredentials& credentials);
    KorvanaCredentials config() const { return credentials_; }

    // A streaming recogniser sharing the provider, with its socket signals connected.
    RealtimeAsrI* createStreamAsr(QObject* parent);

    // Transcribes the PCM file again; the result comes as transcribeFinished or
    // transcribeFailed with the same path.
    void retranscribe(const QString& pcmPath);

    KorvanaTokenProvider* provider() const { return provider_; }
    int runningJobs() const { return jobs_.size(); }
    // Poll interval, poll count and time-outs of later file jobs (tests shorten them).
    void setFileJobTimings(const KorvanaFileAsr::Timings& timings) { timings_ = timings; }

  signals:
    void transcribeFinished(const QString& pcmPath, const KorvanaTransResult& r);
    void transcribeFailed(const QString& pcmPath, int code, const QString& msg);

  private:
    struct Job {
        QThread* thread;  // owned by the manager until it has finished
        std::shared_ptr<std::atomic_bool> cancelled;
    };

    void onJobThreadFinished(QThread* thread);

    KorvanaCredentials credentials_;
    KorvanaTokenProvider* provider_ = nullptr;  // deleted when the token thread ends
    QThread tokenThread_;
    QList<Job> jobs_;
    QList<QPointer<KorvanaStreamAsr>> streams_;
    KorvanaFileAsr::Timings timings_;
};
