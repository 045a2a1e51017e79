// settings.json as the application loads it, and the file it would write back.
#include "settings/sessionmanager.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Json map = SessionManager::parseFile(bytes);
    if (!map.is_object())
        __builtin_trap();
    // What was taken in is saved again as it is written, and reads back the same.
    if (SessionManager::parseFile(QByteArray::fromStdString(map.dump())) != map)
        __builtin_trap();
    return 0;
}
