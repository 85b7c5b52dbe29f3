#include "update/ContentCoding.h"

#include <zlib.h>

#include <algorithm>

// Formats read here (zlib does the reading):
//   gzip     RFC 1952: 1F 8B, header, deflate data, CRC-32 and length; members may follow
//   deflate  HTTP's name for RFC 1950 (zlib: a 2-byte header, deflate data, Adler-32); servers
//            that send bare RFC 1951 data under the same name are common enough to accept
// zlib checks the CRC or Adler sum, so a damaged body is refused rather than shown garbled.

namespace {

constexpr int kMaxWindowBits = 15;
constexpr qsizetype kOutStep = 64 * 1024;

enum class Format { GzipOrZlib, Raw };

std::optional<QByteArray> inflateWith(QByteArrayView data, Format format, bool membersMayFollow,
                                      qsizetype limit) {
    z_stream stream{};
    // 32 added to the window bits: zlib tells gzip and zlib headers apart by themselves.
    const int bits = format == Format::Raw ? -kMaxWindowBits : kMaxWindowBits + 32;
    if (inflateInit2(&stream, bits) != Z_OK)
        return std::nullopt;
    QByteArray out;
    qsizetype at = 0;
    bool ended = false;
    int result = Z_OK;
    while (true) {
        // zlib counts in uInt; hand the input over in slices it can count.
        if (stream.avail_in == 0 && at < data.size()) {
            const qsizetype n = std::min<qsizetype>(data.size() - at, 1 << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
            stream.avail_in = uInt(n);
            at += n;
        }
        const qsizetype room = std::min<qsizetype>(kOutStep, limit + 1 - out.size());
        const qsizetype before = out.size();
        out.resize(before + room);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = uInt(room);
        result = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + room - qsizetype(stream.avail_out));
        if (out.size() > limit) {
            result = Z_MEM_ERROR;
            break;
        }
        if (result == Z_STREAM_END) {
            const qsizetype left = qsizetype(stream.avail_in) + (data.size() - at);
            if (left == 0) {
                ended = true;
                break;
            }
            // Another gzip member may follow; anything else after the end is damage.
            if (!membersMayFollow || inflateReset(&stream) != Z_OK) {
                result = Z_DATA_ERROR;
                break;
            }
            continue;
        }
        if (result != Z_OK) {
            // Z_BUF_ERROR: no progress was possible, so the input ended before the stream did.
            break;
        }
    }
    inflateEnd(&stream);
    if (!ended)
        return std::nullopt;
    return out;
}

} // namespace

ContentCoding contentCodingNamed(QByteArrayView name) {
    const QByteArrayView trimmed = name.trimmed();
    if (trimmed.compare("identity", Qt::CaseInsensitive) == 0)
        return ContentCoding::Identity;
    if (trimmed.compare("gzip", Qt::CaseInsensitive) == 0 ||
        trimmed.compare("x-gzip", Qt::CaseInsensitive) == 0)
        return ContentCoding::Gzip;
    if (trimmed.compare("deflate", Qt::CaseInsensitive) == 0)
        return ContentCoding::Deflate;
    return ContentCoding::Unknown;
}

std::optional<QByteArray> inflateBody(QByteArrayView data, ContentCoding coding, qsizetype limit) {
    switch (coding) {
    case ContentCoding::Identity:
        if (data.size() > limit)
            return std::nullopt;
        return data.toByteArray();
    case ContentCoding::Gzip:
        // The gzip magic is required: a zlib stream under the gzip name is damage.
        if (!data.startsWith("\x1f\x8b"))
            return std::nullopt;
        return inflateWith(data, Format::GzipOrZlib, true, limit);
    case ContentCoding::Deflate: {
        // A zlib header: the method nibble is 8 and the two bytes, big-endian, divide by 31.
        const bool zlibHeader = data.size() >= 2 && (uchar(data[0]) & 0x0F) == 8 &&
                                ((uchar(data[0]) << 8) | uchar(data[1])) % 31 == 0;
        if (zlibHeader) {
            if (std::optional<QByteArray> out = inflateWith(data, Format::GzipOrZlib, false, limit))
                return out;
        }
        return inflateWith(data, Format::Raw, false, limit);
    }
    case ContentCoding::Unknown:
        break;
    }
    return std::nullopt;
}
