// The inflating of a compressed page on any bytes: gzip, deflate (zlib or bare) and identity,
// with a small limit so that a bomb is cut off quickly. Whatever inflates stays within the
// limit, and anything compressed here inflates back to itself.
#include "tests/support/Deflated.h"
#include "update/ContentCoding.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr qsizetype kLimit = 256 * 1024;

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const ContentCoding codings[] = {ContentCoding::Gzip, ContentCoding::Deflate,
                                     ContentCoding::Identity, ContentCoding::Unknown};
    const ContentCoding coding = codings[data[0] % 4];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const std::optional<QByteArray> inflated = inflateBody(bytes, coding, kLimit);
    if (inflated)
        require(inflated->size() <= kLimit && coding != ContentCoding::Unknown);

    if (bytes.size() <= kLimit) {
        require(inflateBody(compressed(bytes, 15 + 16), ContentCoding::Gzip, kLimit) == bytes);
        require(inflateBody(compressed(bytes, 15), ContentCoding::Deflate, kLimit) == bytes);
        require(inflateBody(compressed(bytes, -15), ContentCoding::Deflate, kLimit) == bytes);
    }
    contentCodingNamed(bytes);
    return 0;
}
