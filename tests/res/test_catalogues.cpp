// Every catalogue compiled into the program translates every text that the web window and the
// desktop shell hand to translation. The texts are taken from the sources by lupdate, so a text
// added to a window without its catalogue entries fails here.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct SourceText {
    QString context;
    QString source;
};

// Titles of windows that never show a title bar (the hidden hub, the frameless overlays).
const QSet<QString> kNeverShown = {
    QStringLiteral("MainWindow/MainWindow"),
    QStringLiteral("ShowRecResultWidget/Form"),
    QStringLiteral("TrackCursorWidget/TrackCursorWidget"),
};

QList<SourceText> readSourceTexts(const QString& tsPath) {
    QList<SourceText> texts;
    QFile file(tsPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return texts;
    }
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            texts.append({context, xml.readElementText()});
        }
    }
    return texts;
}

}  // namespace

class TestCatalogues : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void everyTextIsTranslated_data();
    void everyTextIsTranslated();

  private:
    QTemporaryDir work_;
    QList<SourceText> texts_;
};

void TestCatalogues::initTestCase() {
    QVERIFY(work_.isValid());
    const QString root = qEnvironmentVariable("ZEPHRIN_SOURCE_DIR");
    QVERIFY(!root.isEmpty());
    const QString ts = work_.filePath(QStringLiteral("sources.ts"));
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lupdate.start(QStringLiteral(ZEPHRIN_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   root + QStringLiteral("/web"), root + QStringLiteral("/shell"),
                   QStringLiteral("-ts"), ts});
    QVERIFY(lupdate.waitForFinished(120000));
    QCOMPARE(lupdate.exitCode(), 0);
    texts_ = readSourceTexts(ts);
    // The tab texts are among them: the extraction found the windows' texts.
    bool tabs = false;
    for (const SourceText& t : texts_) {
        tabs = tabs ||
               (t.context == QLatin1String("AIMain") && t.source == QLatin1String("No device"));
    }
    QVERIFY2(tabs, qPrintable(QStringLiteral("%1 texts extracted").arg(texts_.size())));
}

void TestCatalogues::everyTextIsTranslated_data() {
    QTest::addColumn<QString>("code");
    const QStringList codes = {"ar", "de", "en", "it", "ja", "ko", "zh", "zh-HK"};
    // Exactly these catalogues are compiled in.
    QStringList present =
        QDir(QStringLiteral(":/res/translations")).entryList({QStringLiteral("tavrix_*.qm")});
    present.sort();
    QStringList expected;
    for (const QString& code : codes) {
        expected << QStringLiteral("tavrix_%1.qm").arg(code);
    }
    expected.sort();
    QCOMPARE(present, expected);
    for (const QString& code : codes) {
        QTest::newRow(qPrintable(code)) << code;
    }
}

void TestCatalogues::everyTextIsTranslated() {
    QFETCH(QString, code);
    QTranslator catalogue;
    QVERIFY(catalogue.load(QStringLiteral(":/res/translations/tavrix_%1.qm").arg(code)));
    QStringList missing;
    for (const SourceText& t : texts_) {
        if (kNeverShown.contains(t.context + QLatin1Char('/') + t.source)) {
            continue;
        }
        if (catalogue.translate(t.context.toUtf8().constData(), t.source.toUtf8().constData())
                .isEmpty()) {
            missing << t.context + QStringLiteral(": ") + t.source;
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("\n"))));
}

QTEST_GUILESS_MAIN(TestCatalogues)
#include "test_catalogues.moc"
