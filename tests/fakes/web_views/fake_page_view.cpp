/*
 * Stores navigation, stop and event calls instead of acting on them, for tests to read back.
 */
#include "tests/fakes/web_views/fake_page_view.h"

FakePageView::FakePageView(const QString& url, QWidget* parent)
    : PageView(parent), initial_url_(url) {}

void FakePageView::navigateToUrl(const QString& url) {
    navigations_ << url;
}

void FakePageView::browserStopLoad() {
    ++stops_;
}

bool FakePageView::broadcastEvent(const QCefEvent& event) {
    // A refused event leaves no record.
    if (!accepts_events_) {
        return false;
    }
    events_ << event;
    return true;
}

QStringList FakePageView::eventTexts(const QString& name) const {
    QStringList texts;
    for (const QCefEvent& event : events_) {
        // Events without arguments are skipped, so positions may differ from events().
        if (event.eventName() == name && !event.arguments().isEmpty()) {
            texts << event.arguments().first().toString();
        }
    }
    return texts;
}

void FakePageView::clearRecords() {
    // The stop count and the accept setting survive clearing.
    navigations_.clear();
    events_.clear();
}
