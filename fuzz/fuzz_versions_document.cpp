// The update server's versions document, and version comparison on whatever it names.
#include "web/updatechecker.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const UpdateResult result = UpdateChecker::evaluate(body, QStringLiteral("0.1.4+29"));
    // Reporting an update together with an error is treated as a contradiction, and the trap turns
    // it into a fuzzer crash.
    if (result.error && result.hasUpdate)
        __builtin_trap();
    if (result.latestVersion) {
        // The whole input body stands in as an arbitrary second version, and swapping the
        // arguments must negate the result exactly, e.g. 1 one way and -1 the other.
        const int forward = UpdateChecker::compareVersions(*result.latestVersion, body);
        const int backward = UpdateChecker::compareVersions(body, *result.latestVersion);
        if (forward != -backward)
            __builtin_trap();
    }
    return 0;
}
