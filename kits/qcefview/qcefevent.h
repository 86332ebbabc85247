#pragma once

#include <QString>
#include <QVariantList>

// A named event for the pages: QCefView::broadcastEvent calls every listener that the page
// registered under the name with the arguments.
class QCefEvent {
  public:
    QCefEvent() = default;
    explicit QCefEvent(const QString& name);

    void setEventName(const QString& name);
    QString eventName() const;

    void setArguments(const QVariantList& arguments);
    QVariantList arguments() const;

  private:
    QString name_;
    QVariantList arguments_;
};
