// Sync frames: the MessagePack decoder, and encoding what it decoded again.
#include "sync/msgpackmessageencoder.h"
#include "sync/syncerrors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const Json decoded = MsgpackMessageEncoder::decode(frame);
        // Whatever was taken in can be sent out again.
        const QByteArray again = MsgpackMessageEncoder::encode(decoded);
        (void)MsgpackMessageEncoder::decode(again);
    } catch (const FormatException &) {
    }
    return 0;
}
