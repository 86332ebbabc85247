// The pages' record requests into the web window, through the bridge's dispatch: "mousecef" with
// any text (the list's pages, a record's detail, its edits, its deletion), with the internet up
// or down. The record folder holds four records (with and without reply.json, with a transcript
// or a PCM waiting for one); "$R0" to "$R3" in the input stand for their URLs, which hold the
// loopback server's port of this run. Every push is a push message; a record list is a count
// and a JSON array; no file outside the record folder changes; a reply.json the pages write is
// whole JSON. The records an input deleted or edited are laid out again.

#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/web_window.h"

#include "speech/record_list_manager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>

namespace {

struct Fixture {
    const char* name;
    const char* reply;  // null: no reply.json
    bool pcm;
};

const Fixture kRecords[] = {
    {"20260101-090000", R"({"title": "standup", "voice_url": "https://x/a.mp3", "id": "7"})",
     false},
    {"20260102-100000", R"({"title": "untranscribed", "duration": "12"})", true},
    {"20260103-110000", nullptr, true},
    {"20260104-120000", R"([1, 2])", false},
};
constexpr int kRecordCount = sizeof(kRecords) / sizeof(kRecords[0]);
const char kOutside[] = R"({"title": "outside the record folder"})";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QString folderOf(const fuzz::WebWindow& w, int i) {
    return w.records + QLatin1Char('/') + QLatin1String(kRecords[i].name);
}

QString mediaOf(const fuzz::WebWindow& w, int i) {
    return folderOf(w, i) + QLatin1Char('/') + QLatin1String(kRecords[i].name) + ".mp3";
}

void layOutRecord(const fuzz::WebWindow& w, int i) {
    const QString folder = folderOf(w, i);
    const QString base = folder + QLatin1Char('/') + QLatin1String(kRecords[i].name);
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder) || !writeAll(base + ".mp3", "mp3") ||
        (kRecords[i].pcm && !writeAll(base + ".pcm", "pcm")) ||
        (kRecords[i].reply && !writeAll(folder + "/reply.json", kRecords[i].reply))) {
        std::abort();
    }
}

// Lays out again each record an input deleted or edited and gives it back to the index. What
// the pages wrote into a reply.json must be one whole JSON object.
void restore(fuzz::WebWindow& w) {
    RecordListManager* index = w.window->recordListManager();
    for (int i = 0; i < kRecordCount; ++i) {
        const QString reply = folderOf(w, i) + "/reply.json";
        const QByteArray now = readAll(reply);
        const QByteArray expected = kRecords[i].reply ? kRecords[i].reply : "<missing>";
        const bool deleted =
            index->findMp3PathFromUrl(index->findUrlfromPath(mediaOf(w, i))).isEmpty();
        if (now == expected && !deleted) {
            continue;
        }
        if (!deleted && !QJsonDocument::fromJson(now).isObject()) {
            std::abort();
        }
        layOutRecord(w, i);
        if (!index->refreshRecord(mediaOf(w, i))) {
            std::abort();
        }
    }
    if (index->size() != kRecordCount) {
        std::abort();
    }
}

fuzz::WebWindow& window() {
    static fuzz::WebWindow& w = []() -> fuzz::WebWindow& {
        fuzz::WebWindow& out = fuzz::webWindow();
        if (!writeAll(out.scratch + "/reply.json", kOutside)) {
            std::abort();
        }
        for (int i = 0; i < kRecordCount; ++i) {
            layOutRecord(out, i);
        }
        out.window->recordListManager()->refreshAll();
        if (out.window->recordListManager()->size() != kRecordCount) {
            std::abort();
        }
        return out;
    }();
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WebWindow& w = window();
    fuzz::Input input(data, size);
    const uint8_t selector = input.byte();
    QByteArray text = input.rest();
    for (int i = 0; i < kRecordCount; ++i) {
        text.replace("$R" + QByteArray::number(i),
                     w.window->recordListManager()->findUrlfromPath(mediaOf(w, i)).toUtf8());
    }
    if (w.window->netOnline() != ((selector & 1) == 0)) {
        w.window->slot_networkstate((selector & 1) == 0);
    }
    w.window->onCefInvokeMethod(1, QStringLiteral("main"), QStringLiteral("mousecef"),
                                {QString::fromUtf8(text)});
    fuzz::settle();
    fuzz::takePushes(w, [](const QJsonObject& message) {
        if (message.value(QStringLiteral("action")) == QLatin1String("pushRecordList")) {
            const QJsonObject list = fuzz::payloadObject(message, QStringLiteral("data"));
            const int count = list.value(QStringLiteral("count")).toInt(-1);
            const QJsonDocument page =
                QJsonDocument::fromJson(list.value(QStringLiteral("data")).toString().toUtf8());
            if (count < 0 || count > kRecordCount || !page.isArray() ||
                page.array().size() > count) {
                std::abort();
            }
        }
    });
    if (readAll(w.scratch + "/reply.json") != kOutside) {
        std::abort();
    }
    restore(w);
    return 0;
}
