// The pages' bridge calls into the web window's dispatch: any method name with any arguments as
// the channel delivers them (strings, numbers, booleans, objects, arrays, null), and any
// "mousecef" request text. The exchanges behind the dispatch are stood in by handlers that only
// take their arguments, so nothing here writes settings, types or opens a link; the settings,
// records and downloads exchanges have targets of their own (settings_exchange,
// records_exchange, downloads_exchange).

#include "tests/fakes/web_views/fake_aimain_factory.h"
#include "tests/fuzz/fuzz_common.h"
#include "web/aimain.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

class QuietAIMain : public AIMain {
  public:
    using AIMain::AIMain;
    void OnReceiveSNRequest(int) override {}
    void sendDownloadBase64(const QString&, const QString&, const QString&) override {}
    void sendDownloadData(const QString&, const QString&) override {}
    void SendMeetingOperateRequest(const QJsonValue&) override {}
    void SendNavWebUrl(int, const QString&) override {}
    void sendsettings(const QJsonValue&) override {}
    void sendTranslateResult(const QString&) override {}
    void getSettingToUI() override {}
    void RequestChangeRecordSavePath() override {}
    void RequestRecordList(const QJsonObject&) override {}
    void RequestRecordDetail(const QJsonObject&) override {}
    void UpdateRecordDetail(const QJsonObject&) override {}
    void OnReceiveUpdateInfoSlot(const QString&) override {}
    void OnReceiveAIResultSlot(const std::string&) override {}
    void onRecordSaved(const QString&) override {}
    void postRecordDetail(const QString&) override {}
    void setLocalLanguage(const QString&) override {}
};

// One window for the whole run, with its settings and records in a folder of its own. The window
// and the application live until the process ends (never destroyed: the fuzzer leaves through
// exit(), and Qt's teardown order at exit is not what this target tests).
QuietAIMain& window() {
    static QuietAIMain* instance = [] {
        static QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        std::make_unique<QApplication>(argc, argv).release();
        return std::make_unique<QuietAIMain>(std::make_unique<FakeAIMainFactory>(home.path()))
            .release();
    }();
    return *instance;
}

const char* const kMethods[] = {
    "OnReceiveSNRequest",
    "openNewWindow",
    "sendDownloadBase64",
    "sendDownloadData",
    "SendMeetingOperateRequest",
    "SendNavWebUrl",
    "sendsettings",
    "sendTranslateResult",
    "mousecef",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietAIMain& aimain = window();
    fuzz::Input input(data, size);
    const uint8_t selector = input.byte();
    QString method = selector < 9 * 16 ? QString::fromLatin1(kMethods[selector % 9])
                                       : QString::fromUtf8(input.piece());
    QVariantList arguments;
    const QByteArray rest = input.rest();
    if (method == QLatin1String("mousecef") && (selector & 1)) {
        // The request text as the page sends it: one string.
        arguments << QString::fromUtf8(rest);
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(rest);
        arguments = document.isArray()
                        ? document.array().toVariantList()
                        : QVariantList{QJsonValue::fromVariant(document.toVariant()).toVariant()};
    }
    aimain.onCefInvokeMethod(1, QStringLiteral("main"), method, arguments);
    if (selector & 2) {
        aimain.onCefQueryRequest(1, QStringLiteral("main"),
                                 QCefQuery(selector, QString::fromUtf8(rest), false));
    }
    // The dispatch queues its calls; run them, then drop what a page opened.
    QCoreApplication::processEvents();
    aimain.removeExtraTabs();
    return 0;
}
