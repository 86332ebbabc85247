#pragma once

#include <QMetaType>
#include <QString>

// A request a page made with cefViewQuery: its id (as returned to the page), the request text
// and whether the page asked for a persistent query.
class QCefQuery {
  public:
    QCefQuery() = default;
    QCefQuery(qint64 id, const QString& request, bool persistent);

    qint64 id() const;
    QString request() const;
    bool persistent() const;

  private:
    qint64 id_ = 0;
    QString request_;
    bool persistent_ = false;
};

Q_DECLARE_METATYPE(QCefQuery)
