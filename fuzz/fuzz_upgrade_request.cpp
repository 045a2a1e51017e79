// The request-head pre-check of the extension server: what a local process sends before the upgrade.
#include "bridge/upgraderequest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView received(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype length = requestHeadLength(received);
    if (length > 0) {
        // Only ever a prefix that ends with the empty line.
        if (length > received.size() || !received.first(length).endsWith("\r\n\r\n"))
            __builtin_trap();
        (void)checkUpgradeRequest(received.first(length));
    }
    (void)checkUpgradeRequest(received);
    return 0;
}
