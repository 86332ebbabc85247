#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QVariantList>

// The one native object a page's channel can see. QWebChannel publishes every public slot,
// signal and property of a registered object, so this object has nothing else: four slots the
// page script calls and one signal that carries events to it. Everything the view needs from
// it goes through the handlers below, which the channel does not publish.
class QCefBridge : public QObject {
    Q_OBJECT
  public:
    struct Handlers {
        // Decides at the moment of a call whether the page that made it may use the bridge.
        std::function<bool()> callAllowed;
        std::function<void(const QString& method, const QVariantList& arguments)> invoke;
        std::function<void(qint64 id, const QString& request, bool persistent)> query;
        std::function<void(qint64 id)> cancelQuery;
        // The page's channel is connected: events sent from now on reach its listeners.
        std::function<void()> attached;
    };

    explicit QCefBridge(Handlers handlers, QObject* parent = nullptr);

    // The name the bridge has on the channel (not the page-facing name).
    static QString channelObjectName();

    // Arguments arrive from the page as JSON text made by the page script; these turn it into
    // values and back. Whole numbers that fit 32 bits become int, other numbers double, and
    // byte buffers travel tagged as base64 (QByteArray here, ArrayBuffer in the page).
    static QVariantList argumentsFromJson(const QString& json, bool* ok = nullptr);
    static QString argumentsToJson(const QVariantList& arguments);

    void sendEvent(const QString& name, const QVariantList& arguments);

  public slots:
    void invoke(const QString& method, const QString& argumentsJson);
    void query(double id, const QString& request, bool persistent);
    void cancelQuery(double id);
    void attach();

  signals:
    void eventRaised(const QString& name, const QString& argumentsJson);

  protected:
    // A page could call deleteLater on a published object; the view owns this one.
    bool event(QEvent* event) override;

  private:
    bool allowed() const;

    Handlers handlers_;
};
