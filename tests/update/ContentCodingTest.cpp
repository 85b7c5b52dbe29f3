#include "update/ContentCoding.h"

#include "tests/support/Deflated.h"

#include <gtest/gtest.h>

namespace {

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
