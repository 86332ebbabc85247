// One program of the two-session rig: the real hub, with its device stack, recognisers,
// recordings and cloud client, in a process of its own with the home, the login session and
// the cloud that the test gives it. The keyboard appends what it is given to a file and the web
// window's views are stand-ins; everything else is the program's own. It leaves through the
// program's exit path on SIGTERM.
//
//   zephrin_hub_instance <api base> <pass phrase> <records folder> <typed file>
//
// Prints "state linked=L active=A token=T" on its standard output whenever one of them changes:
// the mouse linked with a voice-capable type, the login session at the screen, the speech token.
#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>

#include "core/app_settings.h"
#include "core/endpoints.h"
#include "kits/platform/session_activity.h"
#include "kits/platform/termination_watcher.h"
#include "shell/mainwindow.h"
#include "tests/fixtures/hub_ready.h"
#include "tests/fixtures/loopback_hub_factory.h"

namespace {

class FileKeyboardFactory : public LoopbackHubFactory {
  public:
    explicit FileKeyboardFactory(const QString& path) : path_(path) {}
    void typeText(const QString& text) override {
        QFile file(path_);
        if (file.open(QIODevice::Append | QIODevice::WriteOnly)) {
            file.write(text.toUtf8() + '\n');
        }
    }

  private:
    QString path_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: zephrin_hub_instance API_BASE PASS RECORDS TYPED\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("E2E_LOG")) {
        QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
    }
    Endpoints& endpoints = Endpoints::instance();
    endpoints.set(QString::fromLatin1(Endpoints::kApiBase), args.at(1));
    endpoints.set(QString::fromLatin1(Endpoints::kTokenPassPhrase), args.at(2));

    auto factory = std::make_unique<FileKeyboardFactory>(args.at(4));
    FileKeyboardFactory* f = factory.get();
    MainWindow hub(std::move(factory));
    hub.hide();
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, 2);
    f->useRecordFolder(args.at(3));

    TerminationWatcher watcher;
    QObject::connect(&watcher, &TerminationWatcher::terminationRequested, &hub,
                     &MainWindow::ExitApp);

    QString last;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool linked = fixtures::voiceMouseLinked();
        const bool active = hub.sessionActivity()->isActive();
        const bool token = fixtures::hasSpeechToken(&hub);
        const QString state = QStringLiteral("state linked=%1 active=%2 token=%3\n")
                                  .arg(int(linked))
                                  .arg(int(active))
                                  .arg(int(token));
        if (state != last) {
            last = state;
            std::fputs(state.toLatin1().constData(), stdout);
            std::fflush(stdout);
        }
    });
    poll.start(100);
    return app.exec();
}
