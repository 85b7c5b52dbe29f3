// DecodeByCharset on any received bytes.
#include "update/TextDecoding.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = DecodeByCharset(bytes);
    // One unit per byte at most (every code page here needs a byte per unit or more).
    if (text.size() > bytes.size())
        std::abort();
    return 0;
}
