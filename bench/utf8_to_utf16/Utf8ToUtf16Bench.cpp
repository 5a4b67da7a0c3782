// Converts the same UTF-8 text to UTF-16 with ours and with iconv(3), into
// preallocated buffers, and prints the throughput of each and the ratio.
// Four kinds of text: mostly ASCII, Western European, CJK, and a mix with
// emoji. Run from the release build: build/release/bench/bench_utf8_to_utf16
#include <iconv.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "core/TextEncoding.h"

namespace {

std::string Repeat(const std::vector<std::string>& words, size_t bytes) {
    std::string s;
    uint32_t seed = 12345;
    // Whole words are appended, so no multi-byte sequence is ever cut, and the result ends at or
    // slightly past the requested size. The fixed seed makes the text the same on every run.
    while (s.size() < bytes) {
        seed = seed * 1103515245 + 12345;
        s += words[(seed >> 16) % words.size()];
        s += ((seed >> 8) % 11 == 0) ? ".\n" : " ";
    }
    return s;
}

// Seconds per run of each conversion: the best of many batches, the two
// alternating so that a busy machine slows both alike.
template <typename F, typename G>
void BestOfAlternating(F&& ours, G&& ref, double* oursS, double* refS) {
    *oursS = *refS = 1e9;
    for (int batch = 0; batch < 15; ++batch) {
        for (int side = 0; side < 2; ++side) {
            auto t0 = std::chrono::steady_clock::now();
            // Ten runs are timed together and divided by ten, so the clock's own cost and
            // resolution weigh less. Each side gets 15 such batches.
            for (int i = 0; i < 10; ++i) side ? ref() : ours();
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 10;
            double& best = side ? *refS : *oursS;
            if (s < best) best = s;
        }
    }
}

}  // namespace

int main() {
    const size_t kBytes = 1 << 20;
    struct Text {
        const char* name;
        std::string utf8;
    } texts[] = {
        {"ascii", Repeat({"the", "player", "loads", "movie", "frame", "render", "stage", "quick", "brown", "fox"}, kBytes)},
        {"european", Repeat({"caf\xC3\xA9", "na\xC3\xAFve", "stra\xC3\x9F" "e", "\xC3\xA9t\xC3\xA9", "jalape\xC3\xB1o", "the", "und", "d\xC3\xA9j\xC3\xA0"}, kBytes)},
        {"cjk", Repeat({"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE4\xB8\xAD\xE6\x96\x87", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xE3\x81\x8B\xE3\x81\xAA"}, kBytes)},
        {"mixed", Repeat({"hello", "\xF0\x9F\x98\x80", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xD0\x9F\xD1\x80\xD0\xB8", "world", "\xF0\x9F\x8E\xB5"}, kBytes)},
    };

    int failures = 0;
    std::printf("%-10s %12s %12s %8s\n", "text", "ours MB/s", "iconv MB/s", "ratio");
    for (const Text& t : texts) {
        const char* src = t.utf8.data();
        int32_t len = static_cast<int32_t>(t.utf8.size());
        // UTF-16 never needs more units than UTF-8 has bytes: sequences of one to three bytes give
        // one unit, and a four-byte emoji gives two. One unit per byte is therefore enough.
        std::vector<uint16_t> ours(t.utf8.size() + 1);
        std::vector<uint16_t> ref(t.utf8.size() + 1);

        // Naming the byte order keeps iconv from writing a byte order mark, which would shift its
        // output against ours.
        iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            std::perror("iconv_open");
            return 1;
        }
        int32_t n = 0;
        size_t refUnits = 0;
        double oursS, iconvS;
        // Both lambdas store their counts through references, so the comparison below sees the
        // last run of each side.
        BestOfAlternating([&] { n = UTF8ToUTF16N(src, len, ours.data(), len); },
                          [&] {
                              // iconv advances these pointers and lowers the counts, so each run
                              // must set them up anew.
                              char* in = const_cast<char*>(src);
                              size_t inLeft = t.utf8.size();
                              char* out = reinterpret_cast<char*>(ref.data());
                              size_t outLeft = ref.size() * 2;
                              // A call without buffers returns the descriptor to its initial
                              // state, so runs do not depend on one another.
                              iconv(cd, nullptr, nullptr, nullptr, nullptr);
                              iconv(cd, &in, &inLeft, &out, &outLeft);
                              refUnits = (ref.size() * 2 - outLeft) / 2;
                          },
                          &oursS, &iconvS);
        iconv_close(cd);

        // The counts are compared first; only when they match is it certain that the range read
        // from ref was written.
        bool same = static_cast<size_t>(n) == refUnits &&
                    std::equal(ours.begin(), ours.begin() + n, ref.begin());
        // A mismatch does not stop the run: the remaining texts are still measured, and the exit
        // status reports it.
        if (!same) ++failures;
        double mb = t.utf8.size() / 1e6;
        // Throughput counts UTF-8 input in units of 10^6 bytes. If ours takes 2 ms and iconv 4 ms,
        // the ratio is 2.00x, so above 1 means ours is faster.
        std::printf("%-10s %12.0f %12.0f %7.2fx%s\n", t.name, mb / oursS, mb / iconvS, iconvS / oursS,
                    same ? "" : "  OUTPUT DIFFERS");
    }
    return failures ? 1 : 0;
}
