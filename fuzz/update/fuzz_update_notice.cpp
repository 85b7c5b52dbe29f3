// The notice processing on any received bytes: extraction, then both displays.
#include "update/UpdateNotice.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray received(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> notice = extractNotice(received);
    if (!notice) {
        failureDisplayText(kReasonNoNotice, QString::fromLatin1(received));
        return 0;
    }
    // A stored notice never holds a line end or a NUL: neither survives the INI file.
    if (notice->contains(u'\r') || notice->contains(u'\n') || notice->contains(QChar(0)))
        std::abort();
    noticeDisplayText(*notice);
    return 0;
}
