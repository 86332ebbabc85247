#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <memory>

class QUdpSocket;

// A name server on a UDP port for one name: A queries of the name get its IPv4 address, other
// types of the name an answer without records, every other name "no such name". It records each
// query it gets. Runs on the event loop of the thread that starts it.
class FakeDnsServer {
  public:
    static constexpr int kTypeA = 1;
    static constexpr int kTypeAaaa = 28;

    struct Query {
        QString name;  // lower case, without the final dot
        int type = 0;
    };

    FakeDnsServer(const QString& name, const QHostAddress& address);
    ~FakeDnsServer();

    // Listens on address:port; false when the port cannot be had.
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 53);

    QList<Query> queries() const { return queries_; }
    // Queries of one type, of any name.
    int count(int type) const;

  private:
    void answer();

    QString name_;
    QHostAddress address_;
    std::unique_ptr<QUdpSocket> socket_;
    QList<Query> queries_;
};
