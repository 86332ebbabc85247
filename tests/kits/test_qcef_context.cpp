#include <QtTest>

#include "kits/qcefview/qcefcontext.h"

class TestQCefContext : public QObject {
    Q_OBJECT
  private slots:
    // Chromium's sandbox guards the user against remote pages: it is switched off only where
    // Chromium cannot start with it (as root).
    void sandboxIsOffOnlyAsRoot_data() {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QStringList>("flags");
        const QStringList common = {
            "--disable-gpu", "--disable-features=PermissionsPolicyGeolocation", "--lang=zh-CN"};
        QTest::newRow("user") << false << common;
        QStringList asRoot = common;
        asRoot.insert(1, "--no-sandbox");
        QTest::newRow("root") << true << asRoot;
    }
    void sandboxIsOffOnlyAsRoot() {
        QFETCH(bool, root);
        QCefConfig config;
        config.addCommandLineSwitch("disable-gpu");
        config.addCommandLineSwitch("no-sandbox");
        config.addCommandLineSwitchWithValue("disable-features", "PermissionsPolicyGeolocation");
        config.setLocale("zh-CN");
        QTEST(QCefContext::chromiumFlags(config, root), "flags");
    }
};

QTEST_GUILESS_MAIN(TestQCefContext)
#include "test_qcef_context.moc"
