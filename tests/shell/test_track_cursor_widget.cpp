/*
 * Checks the badge that names the input language or shows a hint, together with its level meter.
 * showTip() picks the label, sizes and places the badge, shows it and sets the meter to zero;
 * setLevel() then moves the meter, but only while the badge is visible. The meter follows its
 * target in limited steps, so the tests replace the clock with a variable they advance by hand and
 * need no real waiting.
 */
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest>
#include <cmath>
#include <limits>

#include "shell/track_cursor_widget.h"
#include "tests/shell/prefix_translator.h"

using Steps = QList<QPair<qint64, double>>;
// Test data travels in QVariant, which needs the type declared. The alias also keeps the comma of
// QPair<qint64, double> out of the macros, which would read it as a second argument.
Q_DECLARE_METATYPE(Steps)

class TestTrackCursorWidget : public QObject {
    Q_OBJECT

  private slots:
    void languageLabel_data();
    void languageLabel();
    void labelsFollowTheUiLanguage();
    void widthAndPlacement_data();
    void widthAndPlacement();
    void emptyTextHides();
    void levelSmoothing_data();
    void levelSmoothing();
    void levelWhileHiddenChangesNothing();
    void showTipRestartsMeter();
    void meterPixels();
};

void TestTrackCursorWidget::languageLabel_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    // Codes are matched exactly, case and separator included: "de_DE" and "ru-ru" have labels,
    // "de_de" and "ru_ru" do not. A text without a label is shown unchanged, which is how hints
    // get through.
    QTest::newRow("zh_cn") << "zh_cn" << QString::fromUtf8("普通话");
    QTest::newRow("en_us") << "en_us" << QString::fromUtf8("英语");
    QTest::newRow("ct_cn") << "ct_cn" << QString::fromUtf8("粤语");
    QTest::newRow("ja_jp") << "ja_jp" << QString::fromUtf8("日语");
    QTest::newRow("ko_kr") << "ko_kr" << QString::fromUtf8("韩语");
    QTest::newRow("fr_fr") << "fr_fr" << QString::fromUtf8("法语");
    QTest::newRow("es_es") << "es_es" << QString::fromUtf8("西班牙语");
    QTest::newRow("de_DE") << "de_DE" << QString::fromUtf8("德语");
    QTest::newRow("ru-ru") << "ru-ru" << QString::fromUtf8("俄语");
    QTest::newRow("it_IT") << "it_IT" << QString::fromUtf8("意大利语");
    QTest::newRow("pt_PT") << "pt_PT" << QString::fromUtf8("葡萄牙语");
    QTest::newRow("wrong case") << "de_de"
                                << "de_de";
    QTest::newRow("underscore for dash") << "ru_ru"
                                         << "ru_ru";
    QTest::newRow("unknown code") << "xx_yy"
                                  << "xx_yy";
    QTest::newRow("hint") << "Please check your network connection."
                          << "Please check your network connection.";
}

void TestTrackCursorWidget::languageLabel() {
    QFETCH(QString, text);
    QFETCH(QString, label);
    TrackCursorWidget badge;
    QCOMPARE(badge.languageLabelText(text), label);
    badge.showTip(text);
    QCOMPARE(badge.labelText(), label);
}

void TestTrackCursorWidget::labelsFollowTheUiLanguage() {
    TrackCursorWidget badge;
    PrefixTranslator translator("TrackCursorWidget");
    QVERIFY(QCoreApplication::installTranslator(&translator));
    badge.showTip("zh_cn");
    const QString shown = badge.labelText();
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(shown, "EN:" + QString::fromUtf8("普通话"));
    // Labels are looked up at each call: without the catalogue the source text is back.
    QCOMPARE(badge.languageLabelText("zh_cn"), QString::fromUtf8("普通话"));
}

void TestTrackCursorWidget::widthAndPlacement_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wide");
    QTest::newRow("language code") << "zh_cn" << false;
    QTest::newRow("short hint") << "Offline" << false;
    QTest::newRow("long hint") << "Please check your network connection, then hold the key again."
                               << true;
}

void TestTrackCursorWidget::widthAndPlacement() {
    QFETCH(QString, text);
    QFETCH(bool, wide);
    TrackCursorWidget badge;
    badge.showTip(text);
    QFont font("Microsoft YaHei", 11);
    font.setStyleStrategy(QFont::PreferAntialias);
    // The badge is as wide as the text plus 80, but at least 300. The text's width depends on the
    // fonts installed, so each branch first makes sure that its row really lies on the expected
    // side of 300.
    const int measured = QFontMetrics(font).horizontalAdvance(text) + 80;
    if (wide) {
        QVERIFY(measured > 300);
        QVERIFY(badge.badgeWidth() >= measured);
    } else {
        QVERIFY(measured <= 300);
        QCOMPARE(badge.badgeWidth(), 300);
    }
    QCOMPARE(badge.size(), QSize(badge.badgeWidth(), 50));
    // The whole label fits: a long hint is never cut.
    auto* label = badge.findChild<QLabel*>("label");
    QVERIFY(label->width() >= label->sizeHint().width());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(badge.geometry().right(), area.right());
    QCOMPARE(badge.geometry().bottom(), area.bottom());
    QVERIFY(badge.isVisible());
}

void TestTrackCursorWidget::emptyTextHides() {
    TrackCursorWidget badge;
    QVERIFY(!badge.isVisible());
    badge.showTip("zh_cn");
    QVERIFY(badge.isVisible());
    badge.showTip(QString());
    QVERIFY(!badge.isVisible());
}

void TestTrackCursorWidget::levelSmoothing_data() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<Steps>("steps");  // (clock ms, level) handed in, in order
    QTest::addColumn<double>("displayed");
    QTest::addColumn<double>("target");
    // A step moves the displayed level by 0.55 of the distance when it rises and by 0.3 when it
    // falls, and steps are at least 150 ms apart. Two rises to 1 give 0.55 and then 0.55 + 0.45 *
    // 0.55 = 0.7975. A level that comes too soon changes the target alone.
    QTest::newRow("first level applies at once") << Steps{{0, 1.0}} << 0.55 << 1.0;
    QTest::newRow("half") << Steps{{0, 0.5}} << 0.275 << 0.5;
    QTest::newRow("two rises 150 ms apart") << Steps{{0, 1.0}, {150, 1.0}} << 0.7975 << 1.0;
    QTest::newRow("fall moves by 0.3")
        << Steps{{0, 1.0}, {150, 1.0}, {300, 0.0}} << 0.7975 * 0.7 << 0.0;
    QTest::newRow("50 ms later only the target") << Steps{{0, 1.0}, {50, 0.2}} << 0.55 << 0.2;
    // The calls at 100 and 200 ms are both less than 150 ms after the one before. The last still
    // applies, as 200 ms have passed since the step at 0.
    QTest::newRow("149 ms is too soon") << Steps{{0, 1.0}, {149, 0.0}} << 0.55 << 0.0;
    QTest::newRow("limit counts from the last applied step")
        << Steps{{0, 1.0}, {100, 1.0}, {200, 1.0}} << 0.7975 << 1.0;
    QTest::newRow("held target reached next time")
        << Steps{{0, 1.0}, {50, 0.2}, {160, 0.2}} << 0.55 - 0.35 * 0.3 << 0.2;
    QTest::newRow("above 1 acts as 1") << Steps{{0, 3.0}} << 0.55 << 1.0;
    QTest::newRow("negative acts as 0") << Steps{{0, -0.2}} << 0.0 << 0.0;
    QTest::newRow("not a number acts as 0") << Steps{{0, 1.0}, {150, nan}} << 0.55 * 0.7 << 0.0;
}

void TestTrackCursorWidget::levelSmoothing() {
    QFETCH(Steps, steps);
    QFETCH(double, displayed);
    QFETCH(double, target);
    TrackCursorWidget badge;
    qint64 now = 1000;
    // The clock reads the variable by reference, so assigning to now moves the badge's time.
    badge.setClock([&now]() { return now; });
    badge.showTip("zh_cn");
    for (const auto& step : steps) {
        now = 1000 + step.first;
        badge.setLevel(step.second);
    }
    // An absolute tolerance also works for the row that expects 0, where a relative one would
    // allow no error at all.
    QVERIFY2(std::abs(badge.displayedLevel() - displayed) < 1e-9,
             qPrintable(QString::number(badge.displayedLevel())));
    QCOMPARE(badge.targetLevel(), target);
}

void TestTrackCursorWidget::levelWhileHiddenChangesNothing() {
    TrackCursorWidget badge;
    qint64 now = 0;
    badge.setClock([&now]() { return now; });
    badge.setLevel(0.8);
    QCOMPARE(badge.targetLevel(), 0.0);
    QCOMPARE(badge.displayedLevel(), 0.0);
    badge.showTip("zh_cn");
    badge.setLevel(1.0);
    badge.hide();
    now = 500;
    // At 500 ms a step would be due, so only the hidden state can keep this level out; taken, it
    // would lower the display to 0.385.
    badge.setLevel(0.0);
    QCOMPARE(badge.targetLevel(), 1.0);
    QCOMPARE(badge.displayedLevel(), 0.55);
}

void TestTrackCursorWidget::showTipRestartsMeter() {
    TrackCursorWidget badge;
    qint64 now = 0;
    badge.setClock([&now]() { return now; });
    badge.showTip("zh_cn");
    badge.setLevel(1.0);
    // Without the reset, a level 10 ms after the first step would move just the target and leave
    // the display at 0.
    now = 10;  // well inside the step limit of the first step
    badge.showTip("en_us");
    QCOMPARE(badge.displayedLevel(), 0.0);
    QCOMPARE(badge.targetLevel(), 0.0);
    badge.setLevel(1.0);  // applied at once: the step clock was reset
    QCOMPARE(badge.displayedLevel(), 0.55);
}

void TestTrackCursorWidget::meterPixels() {
    TrackCursorWidget badge;
    qint64 now = 0;
    badge.setClock([&now]() { return now; });
    badge.showTip("zh_cn");
    const int y = 49 - 4 + 1;  // middle row of the 3-pixel track
    // The track starts at x = 58 and is 234 pixels wide, so it ends before x = 292.
    const int trackWidth = 300 - 66;

    QImage idle = badge.grab().toImage();
    QCOMPARE(idle.size(), QSize(300, 50));
    QCOMPARE(idle.pixelColor(25, 2), QColor("#c4c4c4"));    // the icon strip
    QCOMPARE(idle.pixelColor(150, 10), QColor("#2D2D2D"));  // the body
    QCOMPARE(idle.pixelColor(0, 0).alpha(), 0);             // outside the rounded corner
    // At level 0 the fill is a 3-pixel stub at the track's start, in the gradient's blue.
    const QColor stub = idle.pixelColor(59, y);
    QVERIFY2(stub.blue() > 200 && stub.red() < 170, qPrintable(stub.name()));
    // The rest of the track is a faint white over the body.
    const QColor track = idle.pixelColor(150, y);
    QVERIFY2(track.red() > 0x2D + 10 && track.red() < 0x2D + 50, qPrintable(track.name()));
    QCOMPARE(track.red(), track.blue());

    badge.setLevel(1.0);  // displayed 0.55: the fill ends at 58 + 128
    const QImage loud = badge.grab().toImage();
    // 234 * 0.55 is 128.7, cut to 128, which puts the end of the fill at x = 186. The samples at
    // 176 and 196 lie on either side of it, far enough away to miss a soft edge.
    const int fillEnd = 58 + static_cast<int>(trackWidth * 0.55);
    const QColor inFill = loud.pixelColor(fillEnd - 10, y);
    QVERIFY2(inFill.blue() > 200 && inFill.red() > 0x71, qPrintable(inFill.name()));
    QCOMPARE(loud.pixelColor(fillEnd + 10, y), track);
}

QTEST_MAIN(TestTrackCursorWidget)
#include "test_track_cursor_widget.moc"
