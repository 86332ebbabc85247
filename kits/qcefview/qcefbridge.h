#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QVariantList>

// The one native object on a page's channel. QWebChannel publishes every public slot, signal and
// property of a registered object, so this object has nothing else: the slots the bridge's
// carrier script calls and one signal that carries events to it. Everything the view needs from
// it goes through the handlers below, which the channel does not publish.
//
// The channel lives in a script world of its own, out of the page's reach: its only client is
// the carrier, which each document of the main frame gets afresh before any script of the page
// runs. The carrier names its document with a random id and reports where the document came
// from, so every call arrives with the document that made it.
class QCefBridge : public QObject {
    Q_OBJECT
  public:
    struct Handlers {
        // A new document: whether it may use the bridge. address is the document's address
        // when it was made, fetched whether the browser loaded it (rather than a script of the
        // page before it making it in place).
        std::function<bool(const QString& documentId, const QString& address, bool fetched)> open;
        // Decides at the moment of a call whether the document that made it may use the bridge.
        std::function<bool(const QString& documentId)> callAllowed;
        std::function<void(const QString& method, const QVariantList& arguments)> invoke;
        std::function<void(qint64 id, const QString& request, bool persistent)> query;
        std::function<void(qint64 id)> cancelQuery;
        // The document's own scripts have run: events sent from now on reach its listeners.
        std::function<void(const QString& documentId)> attached;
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
    bool open(const QString& documentId, const QString& address, bool fetched);
    void attach(const QString& documentId);
    void invoke(const QString& documentId, const QString& method, const QString& argumentsJson);
    void query(const QString& documentId, double id, const QString& request, bool persistent);
    void cancelQuery(const QString& documentId, double id);

  signals:
    void eventRaised(const QString& name, const QString& argumentsJson);

  protected:
    // A page could call deleteLater on a published object; the view owns this one.
    bool event(QEvent* event) override;

  private:
    bool allowed(const QString& documentId) const;

    Handlers handlers_;
};
