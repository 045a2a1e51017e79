// A downloaded page: charset decoding by the declared Content-Type and the title extraction. The
// first line of the input is the Content-Type, the rest the body.
#include "web/titlefetcher.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);
    (void)titleFromPage(body, contentType);
    return 0;
}
