// Arbitrary bytes as a file name from a folder listing: the kept path must give back exactly
// those bytes, and showing it must not fail.
#include "platform/FileNames.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) // longer than any path the system hands out
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = pathFromNative(bytes);
    if (nativePath(path) != bytes)
        std::abort();
    // A name that is all UTF-8 reads as its characters, a leading byte-order mark included.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    if (!hasKeptBytes(path) && path != utf8.decode(bytes))
        std::abort();
    const QString shown = displayPath(path);
    if (shown.count(u'/') != path.count(u'/'))
        std::abort();
    return 0;
}
