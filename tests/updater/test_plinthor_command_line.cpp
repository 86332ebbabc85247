// The updater's command line, on the real program: without a language and at least one URL it
// ends at once with 0 and shows nothing.

#include <QtTest>

#include "tests/updater/plinthor_process.h"

class TestPlinthorCommandLine : public QObject {
    Q_OBJECT

  private slots:
    void endsAtOnceWithoutUrls_data();
    void endsAtOnceWithoutUrls();
};

void TestPlinthorCommandLine::endsAtOnceWithoutUrls_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("only a language") << QStringList({QStringLiteral("en")});
}

void TestPlinthorCommandLine::endsAtOnceWithoutUrls() {
    QFETCH(QStringList, arguments);
    const QString binary = qEnvironmentVariable("ZEPHRIN_BIN_DIR") + QStringLiteral("/Plinthor");
    QVERIFY2(QFileInfo::exists(binary), qPrintable(binary));
    PlinthorProcess p(binary);
    QVERIFY(p.isReady());
    p.start(arguments);
    QVERIFY(p.waitForExit(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.lines(), QStringList());
    QCOMPARE(p.files(), QStringList());
}

QTEST_GUILESS_MAIN(TestPlinthorCommandLine)
#include "test_plinthor_command_line.moc"
