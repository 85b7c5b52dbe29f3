// DecodeCharRefs on any text; short texts must equal the rescanning transcription.
// First byte odd: the rest is raw UTF-16LE units; even: UTF-8.
#include "update/TextDecoding.h"

#include "tests/update/CharRefsOracle.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    QString text;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2)
            text.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    } else {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    }
    const QString decoded = DecodeCharRefs(text);
    if (decoded.size() > text.size())
        std::abort();
    if (text.size() <= 200 && decoded != decodeCharRefsByRescan(text))
        std::abort();
    return 0;
}
