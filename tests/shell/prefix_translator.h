#pragma once

#include <QTranslator>

// A catalogue of one context that "translates" every text by prefixing "EN:", so a test can
// tell translated texts from source texts and see which context a text was looked up in.
class PrefixTranslator : public QTranslator {
  public:
    explicit PrefixTranslator(const char* context) : context_(context) {}

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        if (context_ != context) {
            return QString();
        }
        return "EN:" + QString::fromUtf8(sourceText);
    }

  private:
    QByteArray context_;
};
