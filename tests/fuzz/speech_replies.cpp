// The speech service's replies: file-transcription bodies (pending pages, NDJSON transcripts,
// error replies) and the messages of the recognition stream, in any order.

#include "speech/korvana_file_asr.h"
#include "speech/korvana_stream_asr.h"
#include "speech/korvana_trans_result.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// Hands the stream's messages in as its socket would.
class StreamUnderTest : public KorvanaStreamAsr {
  public:
    StreamUnderTest() : KorvanaStreamAsr(nullptr) {}
    void receive(const QString& message) { onWsTextMessageReceived(message); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApplication();
    fuzz::Input input(data, size);
    const uint8_t mode = input.byte();
    if (mode & 1) {
        const QByteArray body = input.rest();
        (void)KorvanaFileAsr::isPendingPage(body);
        KorvanaTransResult result;
        (void)KorvanaFileAsr::parseTranscript(body, &result);
        return 0;
    }
    StreamUnderTest stream;
    if (mode & 2) {
        stream.onMeetingOperate(1);
    }
    while (!input.atEnd()) {
        stream.receive(QString::fromUtf8(input.piece()));
        if (input.byte() & 1) {
            stream.onSendMeetingAudioData(RealtimeAsrI::kAudioEvent, input.piece());
        }
    }
    stream.onMeetingOperate(2);
    return 0;
}
