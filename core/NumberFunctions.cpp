#include "core/NumberFunctions.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "host/PlatformTime.h"

namespace {

uint64_t BitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Size of the stack the player's threads run on, and the room deep recursion
// (a script's nested calls, a display-list walk) must still find.
constexpr uintptr_t kThreadStackBytes = 0x200000;
constexpr uintptr_t kStackReserveBytes = 0x31FFF;

}  // namespace

double QuietNaN() {
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFULL;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

double PositiveInfinity() { return std::numeric_limits<double>::infinity(); }

int32_t InfinitySign(double x) {
    if ((BitsOf(x) << 1) != 0xFFE0000000000000ULL) return 0;
    return x > 0 ? 1 : -1;
}

bool IsNaN(double x) { return corvex::MathUtils::isNaN(x); }

bool DoubleEquals(double a, double b) {
    if (IsNaN(a) || IsNaN(b) || InfinitySign(a) != InfinitySign(b)) return false;
    return a == b;
}

double DoubleModulo(double a, double b) {
    if (b == 0) return QuietNaN();
    return std::fmod(a, b);
}

double TruncateToInteger(double x) { return x < 0 ? -std::floor(-x) : std::floor(x); }

double RoundHalfUp(double x) { return std::floor(x + 0.5); }

int32_t RandomNext(RandomState* state) {
    if (state->seed == 0) {
        // A reading of 0 would leave the shift register at zero for ever: the step below
        // then seeds it from the finer monotonic clock instead.
        corvex::MathUtils::seedRandom(state, static_cast<uint32_t>(PlatformGetMilliseconds()));
    }
    return corvex::MathUtils::nextRandom(state);
}

int32_t RandomInt(int32_t n, RandomState* state) { return n <= 0 ? 0 : RandomNext(state) % n; }

int32_t NextPowerOfTwo(int32_t a) { return corvex::MathUtils::nextPowerOfTwo(a); }

bool StackHasRoom(const void* stackTop) {
    char here;
    const uintptr_t position = reinterpret_cast<uintptr_t>(&here);
    const uintptr_t low = reinterpret_cast<uintptr_t>(stackTop) - kThreadStackBytes;
    return position > low && position - low > kStackReserveBytes;
}
