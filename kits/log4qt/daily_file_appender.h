#pragma once

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <functional>

#include "kits/log4qt/appender.h"

namespace Log4Qt {

// Writes to one file per day: the configured file name with the date pattern inserted before
// its extension ("logs/tavrix.log" + "_yyyy_MM_dd" -> "logs/tavrix_2026_12_18.log"). The first
// line after midnight goes to the new day's file, and files of the same name whose date is older
// than keepDays days are removed.
class DailyFileAppender : public Appender {
  public:
    using Clock = std::function<QDateTime()>;

    explicit DailyFileAppender(const QString& name);
    ~DailyFileAppender() override;

    void setFile(const QString& path) { file_ = path; }
    void setAppendFile(bool append) { appendFile_ = append; }
    void setDatePattern(const QString& pattern) { datePattern_ = pattern; }
    void setKeepDays(int days) { keepDays_ = days; }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // The file written for a day.
    QString fileNameFor(const QDate& day) const;

  protected:
    void append(const QString& formatted) override;

  private:
    void openFor(const QDate& day);
    void removeOldFiles(const QDate& today);

    QString file_;
    bool appendFile_ = true;
    QString datePattern_ = QStringLiteral("_yyyy_MM_dd");
    int keepDays_ = 0;
    Clock clock_;
    QDate openDay_;
    QFile out_;
};

}  // namespace Log4Qt
