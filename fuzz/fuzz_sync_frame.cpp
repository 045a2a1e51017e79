// A frame from the sync server as the client reads it: decoded, checked, told apart as the answer to
// a request or a push event, its error turned into the error a waiting request gets, and logged.
#include "sync/msgpackmessageencoder.h"
#include "sync/syncerrors.h"
#include "sync/wsframes.h"

#include <cstddef>
#include <cstdint>

using namespace wsframes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        Json frame = MsgpackMessageEncoder::decode(bytes);
        checkData(frame);
        (void)messageId(frame);
        (void)eventKey(frame);
        (void)shown(frame);
        if (const Json *error = frameError(frame)) {
            (void)isUnauthorized(*error);
            (void)kindOf(*error);
            if (error->is_object())
                (void)ApiException::fromResponse(*error).message();
            else
                (void)jsonToText(*error);
        }
    } catch (const FormatException &) {
    }
    return 0;
}
