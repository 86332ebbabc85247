#pragma once

#include <memory>

#include <QList>
#include <QPointer>
#include <QString>

#include "tests/fakes/web_views/fake_page_view.h"
#include "web/aimain_factory.h"

// Makes stand-in views and plain side windows for the web window, and answers the internet
// state and the program folder that the test sets.
class FakeAIMainFactory : public AIMainFactory {
  public:
    explicit FakeAIMainFactory(const QString& programFolder = QString());

    PageView* createView(const QString& url, const QCefSetting* setting, QWidget* parent) override;
    bool isInternetConnected() const override { return record_->internet; }
    QString programFolder() const override;

    // Shared with the test, which keeps it after the window took the factory.
    struct Record {
        QList<QPointer<FakePageView>> views;  // in creation order
        bool internet = true;
    };
    std::shared_ptr<Record> record() const { return record_; }

  private:
    QString program_folder_;
    std::shared_ptr<Record> record_;
};
