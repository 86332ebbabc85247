/*
 * Checks the subtitle bar's text, its close button and its fixed size. The argument of showBar()
 * decides about the text: true keeps what setText() stored, false puts the translated placeholder
 * back. Closing is left to the bar's owner, who is told by the closed() signal.
 */
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "shell/subtitle_bar.h"
#include "tests/shell/prefix_translator.h"

class TestSubtitleBar : public QObject {
    Q_OBJECT

  private slots:
    void placeholderAndKeptText();
    void placeholderIsTranslated();
    void closeButtonEmitsAndStaysVisible();
    void longTextKeepsTheBar();
};

void TestSubtitleBar::placeholderAndKeptText() {
    const QString placeholder = QString::fromUtf8("等待字幕内容...");
    SubtitleBar bar(placeholder);
    QVERIFY(!bar.isVisible());
    QCOMPARE(bar.text(), placeholder);
    bar.setText("first words");
    bar.showBar(true);
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.text(), QStringLiteral("first words"));
    bar.hide();
    bar.showBar(false);
    QCOMPARE(bar.text(), placeholder);
    bar.setText("  spaces kept  ");
    QCOMPARE(bar.text(), QStringLiteral("  spaces kept  "));
}

void TestSubtitleBar::placeholderIsTranslated() {
    SubtitleBar bar("start");
    // The translator is installed after the bar was built, so the "EN:" text can only come from a
    // lookup inside showBar(false). Removing the translator afterwards must not change the text
    // already set.
    PrefixTranslator translator("SubtitleBar");
    QVERIFY(QCoreApplication::installTranslator(&translator));
    bar.showBar(false);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(bar.text(), "EN:" + QString::fromUtf8("等待字幕内容..."));
}

void TestSubtitleBar::closeButtonEmitsAndStaysVisible() {
    SubtitleBar bar("text");
    QSignalSpy closed(&bar, &SubtitleBar::closed);
    bar.showBar(true);
    QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
    QCOMPARE(closed.count(), 2);
    QVERIFY(bar.isVisible());  // the owner decides
    QCOMPARE(bar.closeButton()->text(), QString::fromUtf8("✕"));
    QCOMPARE(bar.closeButton()->focusPolicy(), Qt::NoFocus);
}

void TestSubtitleBar::longTextKeepsTheBar() {
    SubtitleBar bar("text");
    bar.showBar(true);
    // Nine characters repeated 40 times make 360 on one line, which must neither widen the bar nor
    // push the button out.
    bar.setText(QString::fromUtf8("这是一段很长的字幕").repeated(40));
    QCoreApplication::processEvents();
    QCOMPARE(bar.size(), QSize(1200, 56));
    auto* label = bar.findChild<QLabel*>("subtitleText");
    QVERIFY(label);
    QVERIFY(!label->wordWrap());
    // The close button stays inside the bar and clickable.
    const QRect button = bar.closeButton()->geometry();
    // geometry() is relative to the button's parent, which need not be the bar, so the corner is
    // mapped before it is compared with the bar's rectangle.
    const QRect inBar(bar.closeButton()->parentWidget()->mapTo(&bar, button.topLeft()),
                      button.size());
    QVERIFY2(bar.rect().contains(inBar),
             qPrintable(QString("%1,%2").arg(inBar.x()).arg(inBar.y())));
    QCOMPARE(inBar.size(), QSize(30, 30));
    QVERIFY(label->geometry().right() < button.left());
}

QTEST_MAIN(TestSubtitleBar)
#include "test_subtitle_bar.moc"
