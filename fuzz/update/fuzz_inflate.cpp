// The inflating of a compressed page on any bytes: gzip, deflate (zlib or bare) and identity,
// with a small limit so that a bomb is cut off quickly. Whatever inflates stays within the
// limit, and anything compressed here inflates back to itself.
#include "update/ContentCoding.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr qsizetype kLimit = 256 * 1024;

void require(bool condition) {
    if (!condition)
        std::abort();
}

QByteArray compressed(const QByteArray& data, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size())) + 32), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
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
