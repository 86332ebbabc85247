#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include "cloud/update_check_thread.h"

// The update offer made from the cloud's upgrade data: the version test against 1.0.16, the
// reading of the "win" release object, and which download URLs reach the updater.
class TestUpdateCheckThread : public QObject {
    Q_OBJECT
  private slots:
    void versionTest_data();
    void versionTest();
    void offers_data();
    void offers();
    void downloadUrls_data();
    void downloadUrls();
    void dataWithoutReleaseKeepsEarlierUrls();
    void droppedUrlIsLoggedWithoutItsQuery();
};

// An offer is newer only if it has exactly three numeric parts and is above 1.0.16. Malformed text
// counts as not newer rather than as an error.
void TestUpdateCheckThread::versionTest_data() {
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("newer");
    QTest::newRow("patch up") << "1.0.17" << true;
    QTest::newRow("minor up") << "1.1.0" << true;
    QTest::newRow("major up") << "2.0.0" << true;
    // Parts are compared as numbers. As text, "1.0.100" would sort below "1.0.16", because 0 comes
    // before 6.
    QTest::newRow("multi-digit patch") << "1.0.100" << true;
    QTest::newRow("same") << "1.0.16" << false;
    QTest::newRow("patch down") << "1.0.15" << false;
    // The leftmost difference decides: 9 and 20 are larger than 0 and 16, but major 0 is below 1.
    QTest::newRow("older minor with larger patch") << "0.9.20" << false;
    QTest::newRow("older major with larger minor") << "0.99.99" << false;
    QTest::newRow("two parts") << "1.0" << false;
    QTest::newRow("four parts") << "1.0.16.1" << false;
    QTest::newRow("letter") << "1.0.1a" << false;
    QTest::newRow("empty part") << "1..17" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUpdateCheckThread::versionTest() {
    QFETCH(QString, offered);
    QFETCH(bool, newer);
    QCOMPARE(UpdateCheckThread::isNewerVersion(offered), newer);
}

// The columns after the data follow the order of the signal's arguments: success, needUpdate,
// mandatory, version, changelog.
void TestUpdateCheckThread::offers_data() {
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("needUpdate");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("changelog");
    auto win = [](const QJsonObject& release) { return QJsonObject{{"win", release}}; };
    QTest::newRow("newer") << win({{"latestVersion", "1.0.17"}, {"changelog", "fixes"}}) << true
                           << true << false << "1.0.17"
                           << "fixes";
    // Mandatory alone is enough to require the update, although 1.0.16 is not newer. The next row
    // shows the same for a version that cannot be compared, which is still passed on as received.
    QTest::newRow("same, mandatory")
        << win({{"latestVersion", "1.0.16"}, {"changelog", "c"}, {"mandatory", true}}) << true
        << true << true << "1.0.16"
        << "c";
    QTest::newRow("bad version, mandatory")
        << win({{"latestVersion", "1.0"}, {"mandatory", true}}) << true << true << true << "1.0"
        << "";
    // Only a JSON boolean counts as mandatory. The text "true" reads as false, and with an equal
    // version no update is needed.
    QTest::newRow("mandatory as text") << win({{"latestVersion", "1.0.16"}, {"mandatory", "true"}})
                                       << true << false << false << "1.0.16"
                                       << "";
    // A release for another platform is ignored, however high its version. With no usable "win"
    // object the signal reports success as false and leaves the other values false or empty.
    QTest::newRow("no win") << QJsonObject{{"mac", QJsonObject{{"latestVersion", "9.0.0"}}}}
                            << false << false << false << ""
                            << "";
    // An empty release object is treated like a missing one, not as a release with empty fields.
    QTest::newRow("empty win") << win({}) << false << false << false << ""
                               << "";
    QTest::newRow("win not an object")
        << QJsonObject{{"win", "1.0.17"}} << false << false << false << ""
        << "";
}

void TestUpdateCheckThread::offers() {
    QFETCH(QJsonObject, data);
    QFETCH(bool, success);
    QFETCH(bool, needUpdate);
    QFETCH(bool, mandatory);
    QFETCH(QString, version);
    QFETCH(QString, changelog);
    UpdateCheckThread check;
    QSignalSpy spy(&check, &UpdateCheckThread::updateInfoChecked);
    // Called directly on the test thread, so the signal has already reached the spy when the call
    // returns.
    check.parseUpgradeConfig(data);
    // One signal is expected in the failure rows too, so a listener gets an answer whether or not
    // there is a release.
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> args = spy.first();
    QCOMPARE(args.at(0).toBool(), success);
    QCOMPARE(args.at(1).toBool(), needUpdate);
    QCOMPARE(args.at(2).toBool(), mandatory);
    QCOMPARE(args.at(3).toString(), version);
    QCOMPARE(args.at(4).toString(), changelog);
}

void TestUpdateCheckThread::downloadUrls_data() {
    // A QJsonValue column can also hold Undefined, which stands for a release that has no
    // downloadUrl key.
    QTest::addColumn<QJsonValue>("urls");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("https kept in order")
        << QJsonValue(QJsonArray{"https://a.example/Zephrin", "https://b.example/x.dll"})
        << QStringList{"https://a.example/Zephrin", "https://b.example/x.dll"};
    QTest::newRow("http only to this computer")
        << QJsonValue(QJsonArray{"http://127.0.0.1:8080/a", "http://localhost/b", "http://[::1]/c",
                                 "http://evil.example/d", "http://10.0.0.1/e"})
        << QStringList{"http://127.0.0.1:8080/a", "http://localhost/b", "http://[::1]/c"};
    // Entries are judged one by one: another scheme, a missing host, a number or an empty string
    // is dropped, and the good URL after them still gets through.
    QTest::newRow("other schemes and junk dropped")
        << QJsonValue(QJsonArray{"ftp://a.example/x", "file:///etc/passwd", "https://", 7, "",
                                 "https://ok.example/y"})
        << QStringList{"https://ok.example/y"};
    QTest::newRow("no downloadUrl") << QJsonValue(QJsonValue::Undefined) << QStringList();
}

void TestUpdateCheckThread::downloadUrls() {
    QFETCH(QJsonValue, urls);
    QFETCH(QStringList, kept);
    QJsonObject release{{"latestVersion", "1.0.17"}};
    if (!urls.isUndefined()) {
        release.insert("downloadUrl", urls);
    }
    UpdateCheckThread check;
    QSignalSpy spy(&check, &UpdateCheckThread::updateInfoChecked);
    check.parseUpgradeConfig(QJsonObject{{"win", release}});
    QCOMPARE(spy.count(), 1);
    // Dropped or missing URLs do not affect success, which depends on the release object alone.
    QCOMPARE(spy.first().at(0).toBool(), true);
    QCOMPARE(check.downloadUrls(), kept);
}

void TestUpdateCheckThread::dataWithoutReleaseKeepsEarlierUrls() {
    UpdateCheckThread check;
    const QStringList urls{"https://a.example/1", "https://a.example/2"};
    check.parseUpgradeConfig(
        QJsonObject{{"win", QJsonObject{{"latestVersion", "1.0.17"},
                                        {"downloadUrl", QJsonArray::fromStringList(urls)}}}});
    QCOMPARE(check.downloadUrls(), urls);
    // Neither of these two calls brings a release, so they must leave the list from the first call
    // untouched instead of clearing it.
    check.parseUpgradeConfig(QJsonObject());
    check.parseUpgradeConfig(QJsonObject{{"win", QJsonObject()}});
    QCOMPARE(check.downloadUrls(), urls);
}

// Release links may be signed: the line that drops one says where it led, not its signature.
void TestUpdateCheckThread::droppedUrlIsLoggedWithoutItsQuery() {
    QTest::ignoreMessage(QtWarningMsg, "download url dropped, not https: http://evil.example/d");
    UpdateCheckThread check;
    check.parseUpgradeConfig(QJsonObject{
        {"win",
         QJsonObject{{"latestVersion", "1.0.17"},
                     {"downloadUrl",
                      QJsonArray{"http://user:pw@evil.example/d?q-signature=5a1f&token=t0k"}}}}});
    QVERIFY(check.downloadUrls().isEmpty());
}

QTEST_GUILESS_MAIN(TestUpdateCheckThread)
#include "test_update_check_thread.moc"
