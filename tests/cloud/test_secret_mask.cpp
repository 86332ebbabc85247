#include <QtTest>

#include "cloud/secret_mask.h"

// Addresses in log text: what other lines of the program log is JSON, JSON carried inside a JSON
// string (a record read from its file), or words; in each, every address loses its query,
// fragment and user info, and the text around it stays as it was.
class TestSecretMask : public QObject {
    Q_OBJECT
  private slots:
    void addressesLoseTheirQuery_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("words") << "voice_url: https://cos.example/a/b.mp3?q-signature=5f&token=t"
                               << "voice_url: https://cos.example/a/b.mp3";
        QTest::newRow("JSON") << "{\"voice_url\": \"http://127.0.0.1:9/f.mp3?token=t\", \"n\": 1}"
                              << "{\"voice_url\": \"http://127.0.0.1:9/f.mp3\", \"n\": 1}";
        QTest::newRow("JSON inside a JSON string")
            << "{\"data\": \"{\\\"voice_url\\\":\\\"https://c.example/x?sig=1&token=t\\\"}\"}"
            << "{\"data\": \"{\\\"voice_url\\\":\\\"https://c.example/x\\\"}\"}";
        QTest::newRow("fragment, user info, capitals")
            << "HTTPS://me:pw@c.example/x#token=t and http://a@b.example?x=1"
            << "HTTPS://c.example/x and http://b.example";
        QTest::newRow("no address") << "q-signature is a word here?"
                                    << "q-signature is a word here?";
    }
    void addressesLoseTheirQuery() {
        QFETCH(QString, text);
        QTEST(withoutUrlQueries(text), "logged");
    }
};

QTEST_GUILESS_MAIN(TestSecretMask)
#include "test_secret_mask.moc"
