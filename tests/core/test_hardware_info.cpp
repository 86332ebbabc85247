/*
 * Checks how HardwareInfo turns the output of query tools into a processor id or MAC address, and
 * how it runs such tools. The parsers are fed canned text, so those tests start no process. The
 * remaining tests read the real identity of this machine and run short shell commands, including
 * ones that hang or fail.
 */
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include "core/hardware_info.h"
#include "core/os_version.h"
#include "kits/platform/machine_identity.h"

class TestHardwareInfo : public QObject {
    Q_OBJECT

  private slots:
    void powerShellOutput_data();
    void powerShellOutput();
    void commandOutput_data();
    void commandOutput();
    void linuxIdentityIsWellFormedAndStable();
    void hungCommandTimesOut();
    void failingCommandGivesNothing();
    void versionTests();
};

// Canned output of the query tool and what the id (or the MAC) must read as.
void TestHardwareInfo::powerShellOutput_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("mac");
    // firstMacOf does not check for the form of a MAC address: a value without blanks comes back
    // as it is, here the processor id.
    QTest::newRow("one value") << "\r\nprocessorid\r\n-----------\r\nBFEBFBFF000906EA  \r\n\r\n"
                               << "BFEBFBFF000906EA"
                               << "BFEBFBFF000906EA";
    // With no value the id is empty, but the MAC reads as all zeros instead of an empty string.
    QTest::newRow("header only") << "\r\nprocessorid\r\n-----------\r\n\r\n"
                                 << ""
                                 << "00:00:00:00:00:00";
    QTest::newRow("nothing") << ""
                             << ""
                             << "00:00:00:00:00:00";
    // Only the first value is kept, without its padding; the second adapter is dropped.
    QTest::newRow("mac with trailing spaces")
        << "macaddress\n----------\n00:1A:2B:3C:4D:5E     \n\n00:1A:2B:3C:4D:5F\n"
        << "00:1A:2B:3C:4D:5E"
        << "00:1A:2B:3C:4D:5E";
}

void TestHardwareInfo::powerShellOutput() {
    QFETCH(QString, output);
    // The parsed value feeds firstMacOf, so each row tests the two steps in a chain.
    const QString value = HardwareInfo::parsePowerShellOutput(output);
    QTEST(value, "value");
    QTEST(HardwareInfo::firstMacOf(value), "mac");
}

void TestHardwareInfo::commandOutput_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("value");
    // The header is recognised by the column name in the command, whatever its case: processorid
    // removes ProcessorId. The doubled \r before \n must vanish as well.
    QTest::newRow("header other case") << "wmic cpu get processorid"
                                       << "ProcessorId       \r\r\nBFEBFBFF000306C3  \r\r\n\r\r\n"
                                       << "BFEBFBFF000306C3";
    // Unlike the PowerShell parser, this one keeps both values, joined by one space.
    QTest::newRow("two adapters") << "wmic nicconfig get macaddress"
                                  << "MACAddress         \r\r\n00:1A:2B:3C:4D:5E  \r\r\n"
                                     "0A:00:27:00:00:0C  \r\n\r\n"
                                  << "00:1A:2B:3C:4D:5E 0A:00:27:00:00:0C";
    QTest::newRow("header only") << "wmic cpu get processorid"
                                 << "ProcessorId\r\n\r\n"
                                 << "";
}

void TestHardwareInfo::commandOutput() {
    QFETCH(QString, command);
    QFETCH(QString, output);
    QTEST(HardwareInfo::parseCommandOutput(command, output), "value");
}

void TestHardwareInfo::linuxIdentityIsWellFormedAndStable() {
    const QString cpu = HardwareInfo::instance().cpuId();
    // The id must be 16 upper-case hex digits, and a second call and machine_identity must agree
    // with it.
    QVERIFY2(QRegularExpression("^[0-9A-F]{16}$").match(cpu).hasMatch(), qPrintable(cpu));
    QCOMPARE(HardwareInfo::instance().cpuId(), cpu);
    QCOMPARE(machine_identity::processorId(), cpu);

    const QString mac = HardwareInfo::instance().macAddress();
    QVERIFY2(QRegularExpression("^([0-9A-F]{2}:){5}[0-9A-F]{2}$").match(mac).hasMatch(),
             qPrintable(mac));
    QCOMPARE(HardwareInfo::instance().macAddress(), mac);
}

void TestHardwareInfo::hungCommandTimesOut() {
    QElapsedTimer timer;
    timer.start();
    // The limit is 300 ms against a command of 60 s; running out of time gives an empty string.
    QCOMPARE(HardwareInfo::instance().runCommand("sleep 60", 300), QString());
    // The tool is ended well before it would have finished on its own.
    QVERIFY(timer.elapsed() < 30000);
}

void TestHardwareInfo::failingCommandGivesNothing() {
    QCOMPARE(HardwareInfo::instance().runCommand("/no/such/tool get value", 5000), QString());
    // Output is discarded when the exit code is not zero, even though "value" was printed.
    QCOMPARE(HardwareInfo::instance().runCommand("sh -c 'echo value; exit 3'", 5000), QString());
    // The tool prints "Value 12:34 value". The command's last word is removed in both spellings,
    // which leaves 12:34.
    QCOMPARE(HardwareInfo::instance().runCommand("echo Value 12:34 value", 5000), QString("12:34"));
}

void TestHardwareInfo::versionTests() {
    // Bluetooth LE is always on offer here, and the hardware queries never take the old tool.
    QVERIFY(isNewerThanWindows8_1());
    QVERIFY(!isOlderThanWindows10());
}

QTEST_GUILESS_MAIN(TestHardwareInfo)
#include "test_hardware_info.moc"
