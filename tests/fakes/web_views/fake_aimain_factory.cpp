/*
 * Supplies recording page views and lists each one in a Record that outlives the factory while a
 * caller holds it.
 */
#include "tests/fakes/web_views/fake_aimain_factory.h"

#include <QCoreApplication>

FakeAIMainFactory::FakeAIMainFactory(const QString& programFolder)
    : program_folder_(programFolder), record_(std::make_shared<Record>()) {}

PageView* FakeAIMainFactory::createView(const QString& url, const QCefSetting* setting,
                                        QWidget* parent) {
    Q_UNUSED(setting);
    auto* view = new FakePageView(url, parent);
    // The list doesn't own the view; its entry turns null on deletion.
    record_->views << view;
    return view;
}

QString FakeAIMainFactory::programFolder() const {
    return program_folder_.isEmpty() ? QCoreApplication::applicationDirPath() : program_folder_;
}
