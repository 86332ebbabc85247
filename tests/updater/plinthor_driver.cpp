// The updater with a test hand: built from the updater's own main and classes, plus a poll that
// reports what the windows show on standard output and answers them as PLINTHOR_DRIVE says
// (comma-separated words):
//   install  click "Start update" once it is enabled
//   cancel   click "Cancel update" once a partial file has bytes
//   cancel-done  click "Cancel update" once every download has arrived
//   yes, no  the answer to the cancel question
//   close    close the window once a partial file has bytes
//   esc      press Esc once a partial file has bytes
//   ok       click OK on the success message (otherwise it is left to time out)
// Failure messages are always answered with OK. PLINTHOR_TRANSFER_TIMEOUT_MS, when set, replaces
// the downloads' stall time-out, so that a test of a stalled server stays short.
// PLINTHOR_MODE_CHANGES_ALLOWED=N lets the first N changes of a file's mode succeed and fails
// every later one, as a file system that keeps modes of its own would.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <cstdio>

#include "kits/platform/file_mode.h"
#include "updater/downloader.h"

namespace {

void report(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Driver : public QObject {
  public:
    explicit Driver(QObject* parent) : QObject(parent) {
        words_ = QString::fromLocal8Bit(qgetenv("PLINTHOR_DRIVE")).split(QLatin1Char(','));
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { poll(); });
        timer->start(20);
    }

  private:
    bool wants(const char* word) const { return words_.contains(QLatin1String(word)); }

    bool partialHasBytes() const {
        const QFileInfoList files = QDir(QCoreApplication::applicationDirPath())
                                        .entryInfoList({QStringLiteral("*.part")}, QDir::Files);
        for (const QFileInfo& file : files) {
            if (file.size() > 0) {
                return true;
            }
        }
        return false;
    }

    void watch(const QString& key, const QString& text) {
        if (last_.value(key) != text) {
            last_[key] = text;
            report(key + QStringLiteral(": ") + text);
        }
    }

    void poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                if (box->isVisible()) {
                    answer(box);
                }
            } else if (auto* downloader = qobject_cast<Downloader*>(widget)) {
                if (downloader->isVisible()) {
                    drive(downloader);
                }
            }
        }
    }

    void answer(QMessageBox* box) {
        if (boxes_.contains(box)) {
            return;
        }
        boxes_.insert(box);
        connect(box, &QObject::destroyed, this, [this, box] { boxes_.remove(box); });
        report(QStringLiteral("box: ") + box->text());
        if (box->icon() == QMessageBox::Question) {
            const bool yes = wants("yes");
            report(yes ? QStringLiteral("answered: yes") : QStringLiteral("answered: no"));
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (box->parent() && qobject_cast<Downloader*>(box->parent())) {
            box->button(QMessageBox::Ok)->click();  // a failure message
        } else if (wants("ok")) {
            box->button(QMessageBox::Ok)->click();
        }
    }

    void drive(Downloader* downloader) {
        watch(QStringLiteral("title"), downloader->windowTitle());
        watch(QStringLiteral("time"), downloader->findChild<QLabel*>("timeLabel")->text());
        watch(QStringLiteral("name"), downloader->findChild<QLabel*>("nameLabel")->text());
        watch(QStringLiteral("progress"), downloader->findChild<QLabel*>("downloadLabel")->text());
        auto* bar = downloader->findChild<QProgressBar*>("progressBar");
        if (bar->maximum() == 0) {
            watch(QStringLiteral("bar"), QStringLiteral("busy"));
        }
        auto* update = downloader->findChild<QPushButton*>("updateButton");
        watch(QStringLiteral("button"),
              update->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"));
        if (update->isEnabled() && wants("cancel-done") && !done_.contains("cancel-done")) {
            done_.insert("cancel-done");
            report(QStringLiteral("clicked: cancel when done"));
            downloader->findChild<QPushButton*>("stopButton")->click();
            return;
        }
        if (update->isEnabled() && wants("install") && !done_.contains("install")) {
            done_.insert("install");
            report(QStringLiteral("clicked: install"));
            update->click();
            return;
        }
        if (!partialHasBytes()) {
            return;
        }
        if (wants("cancel") && !done_.contains("cancel")) {
            done_.insert("cancel");
            report(QStringLiteral("clicked: cancel"));
            downloader->findChild<QPushButton*>("stopButton")->click();
        } else if (wants("close") && !done_.contains("close")) {
            done_.insert("close");
            report(QStringLiteral("closed"));
            downloader->close();
        } else if (wants("esc") && !done_.contains("esc")) {
            done_.insert("esc");
            report(QStringLiteral("pressed: esc"));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(downloader, &press);
        }
    }

    QStringList words_;
    QHash<QString, QString> last_;
    QSet<QObject*> boxes_;
    QSet<QString> done_;
};

void startDriver() {
    bool ok = false;
    const int timeoutMs = qEnvironmentVariableIntValue("PLINTHOR_TRANSFER_TIMEOUT_MS", &ok);
    if (ok && timeoutMs > 0) {
        Downloader::setTransferTimeout(timeoutMs);
    }
    const int allowedModeChanges =
        qEnvironmentVariableIntValue("PLINTHOR_MODE_CHANGES_ALLOWED", &ok);
    if (ok) {
        FileMode::failChangesAfter(allowedModeChanges);
    }
    new Driver(QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
