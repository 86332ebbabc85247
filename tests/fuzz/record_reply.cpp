// "reply.json" text into the record: any bytes parsed as the file is, and the record written back
// and read again keeps what it read.

#include "core/record_reply.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QJsonObject parsed;
    if (!fuzz::jsonObject(data, size, parsed)) {
        return 0;
    }
    const RecordReply record = RecordReply::fromJson(parsed);
    const QJsonObject written = record.toJson();
    const RecordReply again = RecordReply::fromJson(written);
    // A second round trip changes nothing: the form written is the form read.
    if (again.toJson() != written) {
        std::abort();
    }
    (void)record.toUploadJson();
    return 0;
}
