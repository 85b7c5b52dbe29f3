#include "platform/Rnd.h"

#include <QTime>

#include <bit>
#include <cstdint>

namespace {

constexpr std::uint32_t kMask = 0xFFFFFF;       // 24 bits of state
constexpr std::uint32_t kInitialSeed = 0x50000; // the runtime's seed before any Randomize
std::uint32_t g_seed = kInitialSeed;

} // namespace

void Randomize(double seconds) {
    // Fold the high word of the number's bits into the middle of the state. The state depends
    // on the number alone, so one seed always gives one sequence.
    const auto bits = std::bit_cast<std::uint64_t>(seconds);
    const auto high = std::uint32_t(bits >> 32);
    const std::uint32_t mixed = ((high ^ (high >> 16)) & 0xFFFF) << 8;
    g_seed = ((kInitialSeed & 0xFF) | mixed) & kMask;
}

float Rnd() {
    g_seed = (g_seed * 1140671485u + 12820163u) & kMask;
    // Exact in single precision: at most (2^24 - 1) / 2^24.
    return float(g_seed) / 16777216.0f;
}

double secondsSinceMidnight() {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}
