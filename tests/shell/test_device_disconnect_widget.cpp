/*
 * Checks the texts, picture sizes and centring of DeviceDisconnectWidget through its child
 * widgets, found by type and object name. pageTexts() collects the labels in a fixed order that
 * both text tests rely on, and pictureLabels() picks out the labels that hold a picture. Each test
 * builds its own page; the translator is application-wide and is therefore in place only while the
 * translated texts are read.
 */
#include <QApplication>
#include <QLabel>
#include <QtTest>

#include "shell/device_disconnect_widget.h"
#include "tests/shell/prefix_translator.h"

namespace {

// The three named labels come first and the ndStep labels after them, so a page with two steps
// gives five texts, the second step last. All three names must exist on the page, as findChild()
// returns null for an unknown one.
QStringList pageTexts(const DeviceDisconnectWidget& page) {
    QStringList texts;
    for (const char* name : {"ndTitle", "ndSub", "ndPanelTitle"}) {
        texts << page.findChild<QLabel*>(name)->text();
    }
    for (QLabel* step : page.findChildren<QLabel*>("ndStep")) {
        texts << step->text();
    }
    return texts;
}

// Chosen by content, not by name: a label without a pixmap returns a null one, which leaves out
// those that show text.
QList<QLabel*> pictureLabels(const DeviceDisconnectWidget& page) {
    QList<QLabel*> pictures;
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (!label->pixmap(Qt::ReturnByValue).isNull()) {
            pictures << label;
        }
    }
    return pictures;
}

}  // namespace

class TestDeviceDisconnectWidget : public QObject {
    Q_OBJECT

  private slots:
    void sourceTexts();
    void retranslation();
    void picturesKeepTheirSizesAndPanelStaysCentred();
};

void TestDeviceDisconnectWidget::sourceTexts() {
    DeviceDisconnectWidget page;
    QCOMPARE(pageTexts(page), QStringList({QString::fromUtf8("未检测到设备连接"),
                                           QString::fromUtf8("请确保您的设备已通过蓝牙正确连接"),
                                           QString::fromUtf8("蓝牙模式"),
                                           QString::fromUtf8("1.拨动设备底部蓝牙开关启动设备"),
                                           QString::fromUtf8("2.系统蓝牙选项，选择\"Zephrin\"")}));
    // Without a parent the page is a frameless window of its own.
    QVERIFY(page.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(page.size(), QSize(1000, 720));
}

void TestDeviceDisconnectWidget::retranslation() {
    QWidget host;
    DeviceDisconnectWidget page(&host);
    PrefixTranslator translator("DeviceDisconnectWidget");
    QVERIFY(QCoreApplication::installTranslator(&translator));
    page.retranslateUi();
    const QStringList texts = pageTexts(page);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(texts.size(), 5);
    // A text looked up in another context, or not looked up at all, lacks the prefix:
    // PrefixTranslator answers foreign contexts with a null string.
    for (const QString& text : texts) {
        QVERIFY2(text.startsWith("EN:"), qPrintable(text));
    }
    QVERIFY(texts.last().contains("\"Zephrin\""));
    // With the translator gone, the same call has to bring the source text back.
    page.retranslateUi();
    QCOMPARE(pageTexts(page).first(), QString::fromUtf8("未检测到设备连接"));
}

void TestDeviceDisconnectWidget::picturesKeepTheirSizesAndPanelStaysCentred() {
    DeviceDisconnectWidget page;
    const QList<QLabel*> pictures = pictureLabels(page);
    QCOMPARE(pictures.size(), 3);  // the three pictures come from the resources
    // Smaller than, equal to and larger than the page's initial 1000 x 720.
    for (const QSize& size : {QSize(640, 480), QSize(1000, 720), QSize(1600, 1000)}) {
        page.resize(size);
        page.show();
        QCoreApplication::processEvents();
        QList<QSize> fixed;
        for (QLabel* label : pictures) {
            // Unnamed labels directly on the page must be 50 x 58 each; the other pictures are
            // only looked for among the collected sizes.
            if (label->objectName().isEmpty() && label->parentWidget() == &page) {
                QCOMPARE(label->size(), QSize(50, 58));
            }
            fixed << label->size();
        }
        QVERIFY(fixed.contains(QSize(50, 58)));
        QVERIFY(fixed.contains(QSize(180, 150)));
        auto* panel = page.findChild<QWidget*>("ndPanel");
        QVERIFY(panel->width() >= 300);
        // One pixel of rounding is allowed: on a page 1000 wide, a panel 300 wide at x 350 spans
        // 350 to 649, its integer centre is 499, and the page's half width is 500.
        QVERIFY2(qAbs(panel->geometry().center().x() - page.width() / 2) <= 1,
                 qPrintable(QString::number(panel->geometry().center().x())));
    }
}

QTEST_MAIN(TestDeviceDisconnectWidget)
#include "test_device_disconnect_widget.moc"
