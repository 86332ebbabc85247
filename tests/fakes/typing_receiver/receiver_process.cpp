/*
 * Launches the receiver program chosen by kind_ and collects its standard output as raw bytes in
 * received_. start() consumes the ready line, after which text() and waitFor() read through
 * process_, so they need a start() before them.
 */
#include "tests/fakes/typing_receiver/receiver_process.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

TypingReceiver::~TypingReceiver() {
    if (process_) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool TypingReceiver::start() {
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(kind_ == Kind::TextField ? TYPING_RECEIVER_PATH : KEY_EVENT_RECEIVER_PATH,
                    QStringList());
    if (!process_->waitForStarted(10000)) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (!received_.contains('\n') && clock.elapsed() < 20000) {
        process_->waitForReadyRead(100);
        received_ += process_->readAllStandardOutput();
    }
    const int eol = received_.indexOf('\n');
    if (eol < 0 || !received_.startsWith("ready ")) {
        return false;
    }
    // Only the ready line goes; text that arrived in the same read stays.
    received_.remove(0, eol + 1);
    return true;
}

QString TypingReceiver::text() {
    received_ += process_->readAllStandardOutput();
    // The byte 0x01 announces a full replacement, so only what follows the last one counts: "ab",
    // 0x01, "xyz" gives "xyz". Decoding the whole buffer each time keeps a character split between
    // two reads intact.
    const int reset = received_.lastIndexOf('\x01');
    return QString::fromUtf8(reset < 0 ? received_ : received_.mid(reset + 1));
}

QString TypingReceiver::waitFor(const QString& expected, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QString now = text();
    while (now != expected && clock.elapsed() < timeoutMs) {
        // The typer runs from this thread's event loop.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        now = text();
    }
    return now;
}
