// Double to shortest text: our plain conversion against std::to_chars on the same
// doubles in one run. Prints nanoseconds per value and the ratio for each set.
// Usage: bench_dtoa [values per set]

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/MathUtils.h"
#include "core/ShortestDigitsFast.h"

namespace {

// The sets are built one after another and each goes to run, which times both converters through
// nsOnce and then counts the values the fast digit routine turns down. All sets draw on this one
// state, so changing the count or the order of the sets changes the later ones. The seed must not
// be zero, since the shifts and xors would keep it zero for good.
uint64_t state = 0x9E3779B97F4A7C15ull;
uint64_t next()
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}

double fromBits(uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

std::vector<double> randomBits(size_t n)
{
    std::vector<double> v;
    while (v.size() < n) {
        double d = fromBits(next());
        // Drops infinities and NaNs, about one draw in 2048, which is why the loop runs on the
        // size reached and not on a count of draws.
        if (std::isfinite(d))
            v.push_back(d);
    }
    return v;
}

std::vector<double> unitInterval(size_t n)
{
    std::vector<double> v;
    // 53 bits fit a double's significand exactly, so nothing rounds and the largest value is 1 -
    // 2^-53, still below 1.
    for (size_t i = 0; i < n; i++)
        v.push_back(double(next() >> 11) * 0x1p-53);
    return v;
}

std::vector<double> shortDecimals(size_t n)
{
    std::vector<double> v;
    // For example, 1234567 and an exponent of 3 give 1234.567, so no value has more than seven
    // significant digits.
    for (size_t i = 0; i < n; i++)
        v.push_back(double(next() % 10000000) / std::pow(10.0, double(1 + next() % 6)));
    return v;
}

template <class F>
double nsOnce(const std::vector<double>& values, F&& convert, size_t* sink)
{
    auto t0 = std::chrono::steady_clock::now();
    size_t total = 0;
    for (double d : values)
        total += convert(d);
    auto t1 = std::chrono::steady_clock::now();
    *sink += total;
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(values.size());
}

void run(const char* name, const std::vector<double>& values)
{
    size_t sink = 0;
    char buf[corvex::MathUtils::kDoubleBufferSize];
    char ref[64];
    auto oursConvert = [&](double d) {
        return size_t(corvex::MathUtils::convertDoubleToString(d, corvex::MathUtils::kModeNormal, 15, buf));
    };
    auto refConvert = [&](double d) { return size_t(std::to_chars(ref, ref + sizeof ref, d).ptr - ref); };
    // Alternate the two so that both see the same machine load; keep the best of each.
    double ours = 1e99, std = 1e99;
    for (int rep = 0; rep < 9; rep++) {
        ours = std::min(ours, nsOnce(values, oursConvert, &sink));
        // The local double named std does not get in the way: lookup of a name before :: ignores
        // variables.
        std = std::min(std, nsOnce(values, refConvert, &sink));
    }
    // Counted in a pass of its own so that it adds nothing to the timings. Zero is left out and
    // the sign removed before the call.
    size_t declined = 0;
    char digits[40];
    for (double d : values) {
        int32_t k;
        if (d != 0 && corvex::shortestDigitsFast(std::fabs(d), digits, &k) == 0)
            declined++;
    }
    std::printf("%-22s ours %7.1f ns  std::to_chars %7.1f ns  ratio %.2f  (big-integer route %.3f%%)  [%zu]\n", name,
                ours, std, ours / std, 100.0 * double(declined) / double(values.size()), sink % 10);
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t n = argc > 1 ? size_t(std::atol(argv[1])) : 1000000;
    run("random bit patterns", randomBits(n));
    run("uniform [0, 1)", unitInterval(n));
    run("short decimals", shortDecimals(n));
    return 0;
}
