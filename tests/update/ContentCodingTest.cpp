#include "update/ContentCoding.h"

#include <zlib.h>

#include <gtest/gtest.h>

namespace {

QByteArray gzipped(const QByteArray& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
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

TEST(ContentCoding, NamesAreReadWithoutRegardToCase) {
    EXPECT_EQ(contentCodingNamed(" GZip "), ContentCoding::Gzip);
    EXPECT_EQ(contentCodingNamed("x-gzip"), ContentCoding::Gzip);
    EXPECT_EQ(contentCodingNamed("Deflate"), ContentCoding::Deflate);
    EXPECT_EQ(contentCodingNamed("IDENTITY"), ContentCoding::Identity);
    EXPECT_EQ(contentCodingNamed("br"), ContentCoding::Unknown);
    EXPECT_EQ(contentCodingNamed("gzip2"), ContentCoding::Unknown);
}

// The limit counts inflated bytes: a page of exactly the limit inflates, one byte more doesn't,
// however small it is on the wire.
TEST(InflateBody, StopsAtTheLimitOfInflatedBytes) {
    const QByteArray page(300'000, 'a');
    const QByteArray gz = gzipped(page);
    ASSERT_LT(gz.size(), 2000);
    EXPECT_EQ(inflateBody(gz, ContentCoding::Gzip, page.size()), page);
    EXPECT_EQ(inflateBody(gz, ContentCoding::Gzip, page.size() - 1), std::nullopt);
    EXPECT_EQ(inflateBody(page, ContentCoding::Identity, page.size()), page);
    EXPECT_EQ(inflateBody(page, ContentCoding::Identity, page.size() - 1), std::nullopt);
    EXPECT_EQ(inflateBody(gz, ContentCoding::Unknown, page.size()), std::nullopt);
    // An empty body is no gzip stream; an empty gzip stream is an empty page.
    EXPECT_EQ(inflateBody("", ContentCoding::Gzip, 10), std::nullopt);
    EXPECT_EQ(inflateBody(gzipped(""), ContentCoding::Gzip, 10), QByteArray(""));
}

} // namespace
