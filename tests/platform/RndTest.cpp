/*
 * Checks Rnd and Randomize: values stay in [0, 1), a seed fixes the sequence, different seeds give
 * different sequences, and the time-of-day seed source stays within one day's seconds.
 */
#include "platform/Rnd.h"

#include <gtest/gtest.h>

#include <set>

TEST(Rnd, StaysBelowOneOverItsWholePeriod) {
    Randomize(0.0);
    float smallest = 1.0f, largest = 0.0f;
    // Takes 2^24 draws after Randomize(0.0). The largest must still exceed 0.99, so a generator
    // whose values stay low fails as well.
    for (int i = 0; i < (1 << 24); ++i) {
        const float value = Rnd();
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
    }
    EXPECT_GE(smallest, 0.0f);
    EXPECT_LT(largest, 1.0f);
    EXPECT_GT(largest, 0.99f);
}

TEST(Rnd, SameSeedSameSequenceOtherSeedOtherSequence) {
    auto draw = [](double seed) {
        Randomize(seed);
        std::vector<float> values;
        for (int i = 0; i < 5; ++i)
            values.push_back(Rnd());
        return values;
    };
    EXPECT_EQ(draw(43200.25), draw(43200.25));
    EXPECT_NE(draw(43200.25), draw(43201.5));
    const auto values = draw(1.0);
    EXPECT_EQ(std::set<float>(values.begin(), values.end()).size(), values.size());
}

TEST(Rnd, SeedsFromTheTimeOfDay) {
    const double seconds = secondsSinceMidnight();
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 86400.0);
}
