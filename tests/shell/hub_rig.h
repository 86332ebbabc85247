#pragma once

// A hub built with stand-ins for what lies outside the program: scripted transports under the
// real device facade, a reachability thread whose probe the test sets, the real web window with
// stand-in page views, a keyboard that records what it is given and a clock whose delayed steps
// the test runs by hand. Recognisers, cloud client, settings and windows are the real ones.
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>

#include "core/app_settings.h"
#include "core/connect_thread.h"
#include "core/endpoints.h"
#include "device/device_manager.h"
#include "shell/mainwindow.h"
#include "shell/real_hub_factory.h"
#include "tests/device/fake_transport.h"
#include "tests/fakes/web_views/fake_aimain_factory.h"
#include "web/aimain.h"

class StandInHubFactory : public RealHubFactory {
  public:
    struct Step {
        int ms;
        QPointer<QObject> context;
        std::function<void()> run;
    };

    DeviceManager* createDeviceManager(QObject* parent) override {
        if (beforeDeviceStack) {
            beforeDeviceStack();
        }
        auto* dm = new DeviceManager(parent);
        dm->setIdentitySource([] { return QStringLiteral("SN-TEST"); });
        dm->setTransportFactories(
            [this] {
                auto t = std::make_unique<FakeTransport>(1);
                usb = t.get();
                return std::unique_ptr<DeviceConnectCheckThread>(std::move(t));
            },
            [this] {
                auto t = std::make_unique<FakeTransport>(2);
                ble = t.get();
                return std::unique_ptr<DeviceConnectCheckThread>(std::move(t));
            });
        manager = dm;
        return dm;
    }

    ConnectThread* createConnectThread() override {
        auto* thread = new ConnectThread;
        std::shared_ptr<std::atomic_bool> state = online;
        thread->setStateCheck([state] { return state->load(); });
        thread->setLookup([](const QString&, name_lookup::AddressFamily) { return true; });
        thread->setProbeInterval(1);
        connectThread = thread;
        return thread;
    }

    AIMain* webWindow() override {
        auto views = std::make_unique<FakeAIMainFactory>();
        pages = views->record();
        web = std::make_unique<AIMain>(std::move(views));
        return web.get();
    }

    // The real one listens on the fixed single-instance port.
    MainMenuWidget* modeWindow() override { return nullptr; }

    void typeText(const QString& text) override { typed << text; }

    void singleShot(int ms, QObject* context, std::function<void()> step) override {
        steps.append(Step{ms, context, std::move(step)});
    }

    // Runs the pending steps of the given delay in the order they were scheduled; returns how
    // many ran.
    int fire(int ms) {
        int ran = 0;
        for (int i = 0; i < steps.size();) {
            if (steps.at(i).ms != ms) {
                ++i;
                continue;
            }
            const Step step = steps.takeAt(i);
            if (step.context) {
                step.run();
                ++ran;
            }
        }
        return ran;
    }
    int pending(int ms) const {
        int n = 0;
        for (const Step& s : steps) {
            n += s.ms == ms ? 1 : 0;
        }
        return n;
    }

    // The throttle's clock: the real one until a test sets it.
    QDateTime now() const override { return clock.isValid() ? clock : RealHubFactory::now(); }

    // Processes are recorded, not started; the hub's state at each start is kept beside it.
    struct Launch {
        QString program;
        QStringList arguments;
        bool hubExiting;
    };
    bool startDetached(const QString& program, const QStringList& arguments) override {
        launches.append(Launch{program, arguments, hub != nullptr && hub->isExiting()});
        if (onLaunch) {
            onLaunch();
        }
        return launchSucceeds;
    }

    std::function<void()> beforeDeviceStack;
    QDateTime clock;
    QList<Launch> launches;
    bool launchSucceeds = true;
    std::function<void()> onLaunch;
    MainWindow* hub = nullptr;
    std::shared_ptr<std::atomic_bool> online = std::make_shared<std::atomic_bool>(true);
    DeviceManager* manager = nullptr;
    FakeTransport* usb = nullptr;
    FakeTransport* ble = nullptr;
    ConnectThread* connectThread = nullptr;
    std::unique_ptr<AIMain> web;
    // The web window's stand-in views (online main view first) and what they were given.
    std::shared_ptr<FakeAIMainFactory::Record> pages;
    QStringList typed;
    QList<Step> steps;
};

// A hub and its factory; the factory lives as long as the hub.
struct HubRig {
    StandInHubFactory* factory = nullptr;
    std::unique_ptr<MainWindow> hub;

    explicit HubRig(std::function<void()> beforeDeviceStack = nullptr) {
        auto f = std::make_unique<StandInHubFactory>();
        factory = f.get();
        factory->beforeDeviceStack = std::move(beforeDeviceStack);
        hub = std::make_unique<MainWindow>(std::move(f));
        factory->hub = hub.get();
    }

    // Links the Bluetooth LE transport and has the mouse report a voice-capable device type.
    bool linkBle(int deviceType = 5) {
        factory->ble->setLinked(true);
        factory->manager->connectMgr()->onCheckTimer();
        if (!QTest::qWaitFor([&] { return factory->manager->isBleConnected(); }, 10000)) {
            return false;
        }
        factory->ble->pushData(statusPacket(deviceType));
        return QTest::qWaitFor([&] { return factory->manager->getDeviceType() == deviceType; },
                               10000);
    }
    void unlinkBle() {
        factory->ble->setLinked(false);
        factory->manager->connectMgr()->onCheckTimer();
    }

    static QByteArray statusPacket(int deviceType) {
        QByteArray p(16, '\0');
        p[0] = 0x0A;
        p[3] = 80;
        p[4] = 53;
        p[7] = static_cast<char>(deviceType);
        return p;
    }
};

// Settings and endpoints of a test live in a temporary home; the cloud is a closed port.
inline void useTemporaryHome(const QString& home) {
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/cache").toUtf8());
    Endpoints::instance().set(QString::fromLatin1(Endpoints::kApiBase),
                              QStringLiteral("http://127.0.0.1:9"));
}
