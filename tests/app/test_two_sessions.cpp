// Two accounts signed in at once, each with its own copy of the program (its own home, login
// session, cloud and speech service), and one mouse that the system's bluetoothd shares with
// both: the simulated mouse and a simulated logind on one private system bus, two real hubs in
// processes of their own. The utterance is typed once and the recording saved and uploaded
// once, by the program of the session at the screen; the other one attaches nothing, sends
// nothing to its speech service and saves nothing. When the other session comes to the screen,
// its program takes the mouse at once and the first one types no more.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/logind/simulated_logind.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/fixtures/files_named.h"
#include "tests/fixtures/linked_mouse.h"
#include "tests/fixtures/speech_account.h"
#include "tests/fixtures/speech_like_audio.h"

namespace {

using fixtures::filesNamed;

const QString kMouse = QStringLiteral("AA:BB:CC:DD:EE:04");
const QString kPassPhrase = QStringLiteral("two sessions pass phrase");
const QString kPhrase = QStringLiteral("Typed once, Grüße 世界!");
constexpr int kLong = 40000;

// One account's program with its own home, session, cloud and speech service.
struct Program {
    explicit Program(const QString& session) : session(session), cloud(kPassPhrase) {}

    bool start() {
        if (!home.isValid() ||
            !fixtures::startWithSpeechAccount(cloud, speech, session, "user-" + session)) {
            return false;
        }
        speech.setResults({R"({"errCode":"3","result":"Typed"})"}, 5);
        speech.setEndResult(kPhrase);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString folder = home.path() + '/' + name;
            QDir().mkpath(folder);
            QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner);
            environment.insert(name, folder);
        }
        environment.insert(SimulatedLogind::kProcessSessionVariable, session);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        records = home.path() + "/records";
        typedPath = home.path() + "/typed.txt";
        QDir().mkpath(records);
        process.setProcessEnvironment(environment);
        process.setStandardErrorFile(home.path() + "/program.log");
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine()) {
                const QString line = QString::fromLatin1(process.readLine()).trimmed();
                if (line.startsWith("state ")) {
                    state = line;
                }
            }
        });
        process.start(QStringLiteral(ZEPHRIN_HUB_INSTANCE),
                      {cloud.baseUrl(), kPassPhrase, records, typedPath});
        return process.waitForStarted(10000);
    }

    void end() {
        if (process.state() == QProcess::NotRunning) {
            return;
        }
        process.terminate();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool ready() const { return state == "state linked=1 active=1 token=1"; }
    QStringList typed() const {
        QFile file(typedPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    const QString session;
    QTemporaryDir home;
    FakeCloudServer cloud;
    FakeSpeechServer speech;
    QProcess process;
    QString records;
    QString typedPath;
    QString state;
};

}  // namespace

class TestTwoSessions : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void onlyTheSessionAtTheScreenUsesTheMouse();

  private:
    void speak() { mouse_.speak(speech_payloads_); }
    void record() { mouse_.record(record_payloads_); }

    QTemporaryDir scratch_;
    fixtures::LinkedMouse mouse_{kMouse};
    SimulatedLogind logind_;
    QList<QByteArray> speech_payloads_;
    QList<QByteArray> record_payloads_;
};

void TestTwoSessions::initTestCase() {
    QVERIFY(scratch_.isValid());
    QString error;
    QVERIFY2(mouse_.link(&error), qPrintable(error));
    QVERIFY2(logind_.start(mouse_.busAddress(), &error), qPrintable(error));
    QVERIFY(!logind_.addSession("front", true).isEmpty());
    QVERIFY(!logind_.addSession("behind", false).isEmpty());
    speech_payloads_ = fixtures::speechLikePayloads(scratch_.filePath("speech.pcm"), 1500);
    record_payloads_ = fixtures::speechLikePayloads(scratch_.filePath("speech.pcm"), 2000);
}

void TestTwoSessions::cleanupTestCase() {
    mouse_.stopStatusReports();
}

void TestTwoSessions::onlyTheSessionAtTheScreenUsesTheMouse() {
    const QString notifyPath = mouse_.characteristicPath(kMouse, SimulatedMouse::kNotifyHandle);
    const auto startNotifies = [&] {
        return mouse_.callCount(notifyPath, QStringLiteral("StartNotify"));
    };
    Program behind("behind");
    Program atScreen("front");
    // The account in the background signs in first: its program leaves the mouse alone.
    QVERIFY(behind.start());
    QTRY_COMPARE_WITH_TIMEOUT(behind.state, QString("state linked=0 active=0 token=0"), kLong);
    QTest::qWait(4000);
    QCOMPARE(startNotifies(), 0);
    QVERIFY(atScreen.start());
    QTRY_VERIFY_WITH_TIMEOUT(atScreen.ready(), kLong);
    QCOMPARE(startNotifies(), 1);

    speak();
    QTRY_COMPARE_WITH_TIMEOUT(atScreen.typed(), QStringList{kPhrase}, kLong);
    record();
    QTRY_COMPARE_WITH_TIMEOUT(atScreen.cloud.count(FakeCloudServer::kAddRecordPath), 1, kLong);
    QTest::qWait(3000);
    QCOMPARE(atScreen.typed(), QStringList{kPhrase});
    QCOMPARE(atScreen.speech.sessionCount(), 2);  // the utterance and the recording's live text
    QCOMPARE(filesNamed(atScreen.records, "*.pcm").size(), 1);
    QCOMPARE(atScreen.cloud.count(FakeCloudServer::kUploadPath), 1);
    QCOMPARE(behind.typed(), QStringList());
    QCOMPARE(behind.speech.sessionCount(), 0);
    QCOMPARE(filesNamed(behind.records, "*.pcm"), QStringList());
    QCOMPARE(behind.cloud.count(FakeCloudServer::kUploadPath), 0);
    QCOMPARE(behind.cloud.count(FakeCloudServer::kAddRecordPath), 0);
    QCOMPARE(behind.state, QString("state linked=0 active=0 token=0"));

    // The other account comes to the screen: its program takes the mouse at once; the first
    // keeps its link and types no more.
    QVERIFY(logind_.setActive("front", false));
    QVERIFY(logind_.setActive("behind", true));
    QTRY_VERIFY_WITH_TIMEOUT(behind.ready(), kLong);
    QTRY_COMPARE(atScreen.state, QString("state linked=1 active=0 token=1"));
    speak();
    QTRY_COMPARE_WITH_TIMEOUT(behind.typed(), QStringList{kPhrase}, kLong);
    QTest::qWait(3000);
    QCOMPARE(atScreen.typed(), QStringList{kPhrase});
    QCOMPARE(atScreen.speech.sessionCount(), 2);

    behind.end();
    atScreen.end();
    QCOMPARE(behind.process.exitCode(), 0);
    QCOMPARE(atScreen.process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestTwoSessions)
#include "test_two_sessions.moc"
