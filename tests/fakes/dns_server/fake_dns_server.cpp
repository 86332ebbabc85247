/*
 * Answers DNS queries over UDP with messages built by hand. start() binds the socket, whose
 * readyRead signal runs answer(); that logs the first question of each valid query and replies to
 * its sender. Nothing is locked, so the log must be read on the thread that runs the socket.
 */
#include "tests/fakes/dns_server/fake_dns_server.h"

#include <QUdpSocket>
#include <QtEndian>

namespace {

constexpr int kHeaderSize = 12;
// These are bits of the second 16-bit header field; kNoSuchName goes into its lowest four.
constexpr quint16 kResponse = 0x8000;
constexpr quint16 kAuthoritative = 0x0400;
constexpr quint16 kRecursionDesired = 0x0100;
constexpr quint16 kRecursionAvailable = 0x0080;
constexpr quint16 kNoSuchName = 3;
constexpr quint32 kTtlSeconds = 60;

void appendU16(QByteArray& out, quint16 value) {
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

// Does no bounds check: the caller makes sure two bytes exist at this offset.
quint16 u16At(const QByteArray& data, int at) {
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(data.constData()) + at);
}

}  // namespace

// DNS names ignore case, so both sides of the comparison are lowered.
FakeDnsServer::FakeDnsServer(const QString& name, const QHostAddress& address)
    : name_(name.toLower()), address_(address) {}

FakeDnsServer::~FakeDnsServer() = default;

bool FakeDnsServer::start(const QHostAddress& address, quint16 port) {
    socket_ = std::make_unique<QUdpSocket>();
    if (!socket_->bind(address, port)) {
        socket_.reset();
        return false;
    }
    QObject::connect(socket_.get(), &QUdpSocket::readyRead, socket_.get(), [this] { answer(); });
    return true;
}

int FakeDnsServer::count(int type) const {
    int n = 0;
    for (const Query& query : queries_) {
        n += query.type == type ? 1 : 0;
    }
    return n;
}

void FakeDnsServer::answer() {
    // Takes all waiting datagrams, because readyRead is not repeated for ones left unread.
    while (socket_->hasPendingDatagrams()) {
        QByteArray data(int(socket_->pendingDatagramSize()), '\0');
        QHostAddress peer;
        quint16 peerPort = 0;
        const qint64 got = socket_->readDatagram(data.data(), data.size(), &peer, &peerPort);
        if (got < kHeaderSize) {
            continue;
        }
        data.truncate(int(got));
        const quint16 flags = u16At(data, 2);
        // Ignoring responses keeps two servers from answering each other endlessly.
        if ((flags & kResponse) || u16At(data, 4) == 0) {
            continue;
        }
        // The first question: labels up to the empty one, then type and class.
        QStringList labels;
        int at = kHeaderSize;
        while (at < data.size() && data.at(at) != '\0') {
            const int length = uchar(data.at(at));
            // Longer values are compression pointers or reserved; moving to the end makes the size
            // check below drop the datagram.
            if (length > 63 || at + 1 + length > data.size()) {
                at = data.size();
                break;
            }
            labels << QString::fromLatin1(data.mid(at + 1, length)).toLower();
            at += 1 + length;
        }
        if (at + 5 > data.size()) {
            continue;
        }
        const int questionEnd = at + 5;
        Query query{labels.join('.'), u16At(data, at + 1)};
        queries_ << query;

        const bool known = query.name == name_;
        const bool withAddress = known && query.type == kTypeA;
        QByteArray reply = data.left(2);
        // A known name gives 0x8580 and an unknown one 0x8583, if recursion was desired.
        appendU16(reply, kResponse | kAuthoritative | (flags & kRecursionDesired) |
                             kRecursionAvailable | (known ? 0 : kNoSuchName));
        appendU16(reply, 1);                    // one question
        appendU16(reply, withAddress ? 1 : 0);  // answers
        appendU16(reply, 0);                    // authority
        appendU16(reply, 0);                    // additional
        reply += data.mid(kHeaderSize, questionEnd - kHeaderSize);
        if (withAddress) {
            // 0xc00c points back to offset 12, where the question's name starts.
            appendU16(reply, 0xc000 | kHeaderSize);  // the name of the question
            appendU16(reply, kTypeA);
            appendU16(reply, 1);  // class IN
            appendU16(reply, quint16(kTtlSeconds >> 16));
            appendU16(reply, quint16(kTtlSeconds & 0xffff));
            appendU16(reply, 4);
            const quint32 ip = address_.toIPv4Address();
            appendU16(reply, quint16(ip >> 16));
            appendU16(reply, quint16(ip & 0xffff));
        }
        socket_->writeDatagram(reply, peer, peerPort);
    }
}
