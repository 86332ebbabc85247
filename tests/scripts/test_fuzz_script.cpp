#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// scripts/fuzz's verdict on what its targets did, on two targets of this test's own in a build
// folder of its own (nothing is set up or built): a clean target passes, also beside the findings
// of earlier runs; a finding fails the run and names the target and the input it wrote, every
// time, also after a clean run of the same target in the same folder; a target that did not run
// fails it too. Each run fuzzes for a
// second, alone or forked.
class TestFuzzScript : public QObject {
    Q_OBJECT

    struct Run {
        int exitCode = -1;
        QString output;  // standard output and error
    };

    Run fuzz(const QString& build, const QString& corpus, int jobs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEPHRIN_FUZZ_NO_BUILD", "1");
        env.insert("ZEPHRIN_FUZZ_BUILD_DIR", build);
        env.insert("ZEPHRIN_FUZZ_CORPUS_DIR", corpus);
        env.insert("FUZZ_JOBS", QString::number(jobs));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("bash", {qEnvironmentVariable("ZEPHRIN_SOURCE_DIR") + "/scripts/fuzz", "1"});
        Run run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            run.output = "scripts/fuzz did not end within a minute";
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.output = QString::fromLocal8Bit(process.readAll());
        return run;
    }

    // The probe of that kind as the build folder's target "probe".
    static bool install(const QString& probe, const QString& build) {
        const QString target = build + "/fuzz/fuzz_probe";
        QFile::remove(target);
        return QDir().mkpath(build + "/fuzz") && QFile::copy(probe, target);
    }

    static bool addSeeds(const QString& corpus, const QString& target) {
        QDir().mkpath(corpus + "/" + target);
        QFile seed(corpus + "/" + target + "/seed");
        return seed.open(QIODevice::WriteOnly) && seed.write("seed") == 4;
    }

    QString clean_;
    QString crashes_;

  private slots:
    void initTestCase() {
        clean_ = qEnvironmentVariable("FUZZ_PROBE_CLEAN");
        crashes_ = qEnvironmentVariable("FUZZ_PROBE_CRASHES");
        if (clean_.isEmpty() || crashes_.isEmpty()) {
            QSKIP(
                "clang++ was not found when the build was configured (scripts/setup installs "
                "clang and libFuzzer)");
        }
    }

    void findingFailsEveryRun_data() {
        QTest::addColumn<int>("jobs");
        QTest::newRow("one process") << 1;
        QTest::newRow("forked") << 2;
    }
    void findingFailsEveryRun() {
        QFETCH(int, jobs);
        QTemporaryDir dir;
        const QString build = dir.filePath("build");
        const QString corpus = dir.filePath("corpus");
        QVERIFY(addSeeds(corpus, "probe"));

        // Crashing twice in a fresh folder, clean once there (the earlier findings stay in it),
        // crashing again: each run judged on its own.
        const QRegularExpression named("FINDING in probe \\(exit [1-9][0-9]*\\): (" +
                                       QRegularExpression::escape(build) +
                                       "/findings/probe/crash-[0-9a-f]+) ");
        const QStringList steps = {"crashes", "crashes", "clean", "crashes"};
        for (int i = 0; i < steps.size(); ++i) {
            QVERIFY(install(steps.at(i) == "clean" ? clean_ : crashes_, build));
            const Run run = fuzz(build, corpus, jobs);
            const QString say = QString("run %1 (%2):\n%3").arg(i + 1).arg(steps.at(i), run.output);
            if (steps.at(i) == "clean") {
                QVERIFY2(run.exitCode == 0, qPrintable(say));
                QVERIFY2(
                    run.output.contains(QRegularExpression("\nprobe +[1-9][0-9]* +1 +clean\n")),
                    qPrintable(say));
                QVERIFY2(!run.output.contains("FINDING"), qPrintable(say));
                continue;
            }
            QVERIFY2(run.exitCode > 0, qPrintable(say));
            QVERIFY2(run.output.contains(QRegularExpression("\nprobe +[0-9]+ +1 +FINDING\n")),
                     qPrintable(say));
            const QRegularExpressionMatch match = named.match(run.output);
            QVERIFY2(match.hasMatch(), qPrintable(say));
            QVERIFY2(QFileInfo(match.captured(1)).isFile(), qPrintable(say));
        }
    }

    void targetThatDidNotRunFailsTheRun() {
        QTemporaryDir dir;
        const QString build = dir.filePath("build");
        const QString corpus = dir.filePath("corpus");
        QVERIFY(addSeeds(corpus, "probe"));
        QVERIFY(addSeeds(corpus, "absent"));  // seeds, but no target built
        QVERIFY(install(clean_, build));
        const Run run = fuzz(build, corpus, 1);
        QVERIFY2(run.exitCode > 0, qPrintable(run.output));
        QVERIFY2(run.output.contains(QRegularExpression("\nabsent +0 +1 +DID NOT RUN\n")),
                 qPrintable(run.output));
        QVERIFY2(run.output.contains(QRegularExpression("\nprobe +[1-9][0-9]* +1 +clean\n")),
                 qPrintable(run.output));
        QVERIFY2(run.output.contains("fuzz: absent did not run"), qPrintable(run.output));
    }
};

QTEST_GUILESS_MAIN(TestFuzzScript)
#include "test_fuzz_script.moc"
