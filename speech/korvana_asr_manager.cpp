#include "speech/korvana_asr_manager.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QtDebug>

#include "core/constants.h"
#include "core/record_reply.h"
#include "speech/korvana_stream_asr.h"
#include "speech/korvana_token_provider.h"

KorvanaAsrManager::KorvanaAsrManager(QObject* parent) : QObject(parent), tokenThread_(this) {
    qRegisterMetaType<KorvanaTransResult>("KorvanaTransResult");
    auto provider = std::make_unique<KorvanaTokenProvider>();
    provider->moveToThread(&tokenThread_);
    connect(&tokenThread_, &QThread::finished, provider.get(), &QObject::deleteLater);
    provider_ = provider.release();  // from here on the token thread's end deletes it
    tokenThread_.setObjectName(QStringLiteral("korvana-token"));
    tokenThread_.start();
}

KorvanaAsrManager::~KorvanaAsrManager() {
    // Recognisers owned elsewhere must not reach the provider after this.
    for (const QPointer<KorvanaStreamAsr>& stream : qAsConst(streams_)) {
        if (stream) {
            stream->detachProvider();
        }
    }
    // File jobs use the provider on their own threads: end them before it goes away.
    // A job may be gone already while its thread is still listed, so only the shared flag and
    // the thread are touched: quitting the thread ends every local wait running on it.
    provider_->abortRequests();
    for (const Job& job : qAsConst(jobs_)) {
        job.cancelled->store(true);
        job.thread->quit();
    }
    for (const Job& job : qAsConst(jobs_)) {
        job.thread->wait();
        delete job.thread;
    }
    jobs_.clear();
    tokenThread_.quit();
    tokenThread_.wait();
    provider_ = nullptr;
}

void KorvanaAsrManager::setConfig(const KorvanaCredentials& credentials) {
    credentials_ = credentials;
    provider_->setCredentials(credentials);
    QMetaObject::invokeMethod(provider_, "requestRefresh", Qt::QueuedConnection);
}

RealtimeAsrI* KorvanaAsrManager::createStreamAsr(QObject* parent) {
    auto* stream = new KorvanaStreamAsr(provider_, parent);
    stream->connectSocketSignals();
    streams_.append(stream);
    return stream;
}

void KorvanaAsrManager::retranscribe(const QString& pcmPath) {
    if (!provider_) {
        emit transcribeFailed(pcmPath, -1, QStringLiteral("manager not ready"));
        return;
    }
    const QString folder = QFileInfo(pcmPath).path();
    const RecordReply reply =
        RecordReply::fromFile(folder + QLatin1String(constants::kReplyJsonSuffix));
    const QString lanid = KorvanaStreamAsr::languageToLanid(reply.language);

    auto thread = std::make_unique<QThread>();
    auto job = std::make_unique<KorvanaFileAsr>(provider_, credentials_);
    job->setTimings(timings_);
    job->moveToThread(thread.get());

    KorvanaFileAsr* j = job.get();
    QThread* t = thread.get();
    connect(t, &QThread::started, j, [j, pcmPath, lanid] { j->transcribe(pcmPath, lanid, 1); });
    connect(j, &KorvanaFileAsr::finished, this,
            [this, pcmPath](const KorvanaTransResult& r) { emit transcribeFinished(pcmPath, r); });
    connect(j, &KorvanaFileAsr::failed, this, [this, pcmPath](int code, const QString& msg) {
        emit transcribeFailed(pcmPath, code, msg);
    });
    // Direct: the job's thread ends by itself, also while the GUI thread is busy.
    connect(j, &KorvanaFileAsr::finished, t, &QThread::quit, Qt::DirectConnection);
    connect(j, &KorvanaFileAsr::failed, t, &QThread::quit, Qt::DirectConnection);
    // The job goes with its thread's end (deferred deletes run as the thread finishes); the
    // thread object itself is released by the manager.
    connect(t, &QThread::finished, j, &QObject::deleteLater);
    connect(t, &QThread::finished, this, [this, t] { onJobThreadFinished(t); });

    jobs_.append(Job{thread.release(), j->cancelFlag()});
    job.release();  // deleted on its thread as the thread finishes
    t->start();
}

void KorvanaAsrManager::onJobThreadFinished(QThread* thread) {
    for (int i = 0; i < jobs_.size(); ++i) {
        if (jobs_.at(i).thread == thread) {
            jobs_.removeAt(i);
            thread->wait();
            thread->deleteLater();
            return;
        }
    }
}
