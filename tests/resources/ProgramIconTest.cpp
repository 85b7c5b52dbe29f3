#include "resources/ProgramIcon.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// The icon lives in a static library: without its resource registered the windows would get
// an empty icon and no error.
TEST(ProgramIcon, OffersBothSizesFromTheStaticLibrary) {
    const QIcon icon = r8ProgramIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_TRUE(image.hasAlphaChannel()); // the rounded corners are transparent
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

} // namespace
