/*
 * Carries one page request as values without setters; a default-constructed query has id 0.
 */
#include "kits/qcefview/qcefquery.h"

QCefQuery::QCefQuery(qint64 id, const QString& request, bool persistent)
    : id_(id), request_(request), persistent_(persistent) {}

qint64 QCefQuery::id() const {
    return id_;
}

QString QCefQuery::request() const {
    return request_;
}

bool QCefQuery::persistent() const {
    return persistent_;
}
