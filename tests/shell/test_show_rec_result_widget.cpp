/*
 * Feeds texts to the recognition popup and checks when it shows, when it hides and where it sits.
 * One slot, slot_showText(), drives everything: it stores the text, decides on visibility and
 * restarts a single-shot timer that later hides the popup. Most tests call it directly on a popup
 * of their own, while one goes through the shared instance and the event loop.
 */
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "shell/show_rec_result_widget.h"

class TestShowRecResultWidget : public QObject {
    Q_OBJECT

  private slots:
    void showOrHide_data();
    void showOrHide();
    void endMarkHidesAShownPopup();
    void eachTextRestartsTheHideTimer();
    void hidesTwoSecondsAfterTheLastText();
    void invokedByNameQueued();
    void placementAndFixedSize();
};

void TestShowRecResultWidget::showOrHide_data() {
    // The popup stays hidden just for an empty text or a text that is exactly one of the six end
    // marks. Nothing is trimmed or combined, so " ." and "?!" show, and so do the ellipsis
    // character and both commas.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    for (const char* mark : {"。", "？", "！", ".", "?", "!"}) {
        QTest::newRow(mark) << QString::fromUtf8(mark) << false;
    }
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("sentence with full stop") << QString::fromUtf8("今天天气很好。") << true;
    QTest::newRow("word with full stop") << "Hello." << true;
    QTest::newRow("two marks") << "?!" << true;
    QTest::newRow("mark with a space") << " ." << true;
    QTest::newRow("ellipsis") << QString::fromUtf8("…") << true;
    QTest::newRow("comma") << QString::fromUtf8("，") << true;
    QTest::newRow("ascii comma") << "," << true;
}

void TestShowRecResultWidget::showOrHide() {
    QFETCH(QString, text);
    QFETCH(bool, visible);
    ShowRecResultWidget popup;
    popup.slot_showText(text);
    QCOMPARE(popup.isVisible(), visible);
    QCOMPARE(popup.text(), text);  // shown whole, end mark included
    QVERIFY(popup.hideTimer()->isActive());
}

// In showOrHide() the popup starts out hidden, so only here does a lone mark have to take a
// visible popup away.
void TestShowRecResultWidget::endMarkHidesAShownPopup() {
    ShowRecResultWidget popup;
    popup.slot_showText("Hello");
    QVERIFY(popup.isVisible());
    popup.slot_showText(QString::fromUtf8("。"));
    QVERIFY(!popup.isVisible());
    QVERIFY(popup.hideTimer()->isActive());
}

void TestShowRecResultWidget::eachTextRestartsTheHideTimer() {
    ShowRecResultWidget popup;
    const QTimer* timer = popup.hideTimer();
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 2000);
    // Let some of the 2000 ms run out first. A loaded machine may stall the wait past the whole
    // interval, which says nothing about the popup: then measure again.
    int before = -1;
    // remainingTime() is -1 once the timer has run out, which is what sends the loop round again,
    // up to five times.
    for (int attempt = 0; attempt < 5 && before < 0; ++attempt) {
        popup.slot_showText("one");
        QTest::qWait(300);
        before = timer->remainingTime();
    }
    QVERIFY(before >= 0 && before < 2000);
    // After the wait of 300 ms about 1700 ms are left; a restart brings that back to about 2000,
    // so a larger value proves it.
    popup.slot_showText("two");  // no event is handled in between: the timer cannot run out
    QVERIFY(timer->remainingTime() > before);
    popup.slot_showText(QString::fromUtf8("！"));  // hidden, but the timer starts again too
    QVERIFY(timer->isActive());
}

void TestShowRecResultWidget::hidesTwoSecondsAfterTheLastText() {
    ShowRecResultWidget popup;
    popup.slot_showText("Hello world");
    QVERIFY(popup.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), 10000);
    QVERIFY(!popup.hideTimer()->isActive());
}

void TestShowRecResultWidget::invokedByNameQueued() {
    ShowRecResultWidget* popup = ShowRecResultWidget::instance();
    QCOMPARE(ShowRecResultWidget::instance(), popup);
    // The call finds the slot by its name and argument type at run time and returns false when
    // either does not match.
    QVERIFY(QMetaObject::invokeMethod(popup, "slot_showText", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("queued"))));
    QVERIFY(!popup->isVisible());  // nothing happens before the event loop runs
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(popup->text(), QStringLiteral("queued"));
    // The instance outlives this test, so it is not left on the screen.
    popup->hide();
}

void TestShowRecResultWidget::placementAndFixedSize() {
    ShowRecResultWidget popup;
    // Two words of 400 letters offer just one place to wrap, so a popup that grew with its text
    // would fail here.
    popup.slot_showText(QString(400, QChar('w')) + " " + QString(400, QChar('x')));
    QCOMPARE(popup.size(), QSize(300, 100));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(popup.geometry().right(), area.right());
    QCOMPARE(popup.geometry().bottom(), area.bottom() - 100);
    auto* label = popup.findChild<QLabel*>("label");
    QVERIFY(label);
    QVERIFY(label->wordWrap());
    QVERIFY(label->width() <= 300);
    QVERIFY(label->height() <= 90);
}

QTEST_MAIN(TestShowRecResultWidget)
#include "test_show_rec_result_widget.moc"
