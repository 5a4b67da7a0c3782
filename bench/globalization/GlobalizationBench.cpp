// Number and date formatting through the locale services' engines against ICU's own
// formatters called directly on the same 100 000 values, in one run. Prints milliseconds of
// processor time for each and the ratio ours / ICU (goal: at most 1.5).
// Usage: bench_globalization [values] [rounds]

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/unum.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "kestrel/platform/host/DateFormatEngine.h"
#include "kestrel/platform/host/NumberFormatEngine.h"

namespace {

// Counts processor time of the whole process, over all its threads, so time spent waiting or
// preempted is left out. Only differences between two readings are used.
double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs f the given number of times and keeps the shortest run in seconds, so a slow first pass
// that fills caches doesn't set the result. With rounds at 0 or below, f never runs and 1e30 comes
// back.
template <typename F>
double Best(int rounds, F f)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = CpuSeconds();
        f();
        best = std::min(best, CpuSeconds() - t0);
    }
    return best;
}

// The caller owns the record and releases it with LocaleRecord::Destroy. The creation status is
// dropped here.
LocaleRecord* Locale(const char* name)
{
    GlobalizationStatus status;
    return LocaleRecord::Create(name, &status);
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<double> values;
    std::vector<DateTimeFields> dates;
    // A fixed start value makes every run format the same sequence; the unsigned arithmetic wraps
    // modulo 2^32.
    uint32_t seed = 12345;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Gives values within about ±1003009.03, most with a fraction: a remainder of 1000000997
        // yields 997 / 997 = 1.0, a remainder of 0 the lowest value.
        values.push_back((double(seed % 2000000000u) - 1e9) / 997.0);
        DateTimeFields d;
        d.year = 1970 + int32_t(seed % 100);
        d.month = 1 + int32_t((seed >> 8) % 12);
        // Stopping at day 28 keeps the date valid in every month, February included.
        d.day = 1 + int32_t((seed >> 12) % 28);
        d.hour = int32_t((seed >> 16) % 24);
        d.minute = int32_t((seed >> 20) % 60);
        d.second = int32_t((seed >> 26) % 60);
        d.utc = true;
        dates.push_back(d);
    }
    // Collects what the format calls return and is printed at the end, so the compiler can't
    // discard their results as unused.
    long sink = 0;

    GlobalizationStatus status;
    LocaleRecord* request = Locale("en-US");
    NumberFormatEngine* numbers = NumberFormatEngine::Open(kNumberKind, request, &status);
    DateFormatEngine* dateEngine = DateFormatEngine::Open(kStyleLong, kStyleLong, request, &status);
    LocaleRecord::Destroy(request);
    if (!numbers || !dateEngine) {
        std::fprintf(stderr, "bench_globalization: the engines could not be opened\n");
        return 1;
    }
    const double oursNumbers = Best(rounds, [&] {
        char16_t buffer[128];
        for (double v : values) {
            GlobalizationStatus s;
            sink += numbers->Format(v, false, 0, buffer, 128, &s);
        }
    });
    UErrorCode err = U_ZERO_ERROR;
    UNumberFormat* icuNumbers = unum_open(UNUM_DECIMAL, nullptr, 0, "en_US", nullptr, &err);
    const double icuNumbersTime = Best(rounds, [&] {
        UChar buffer[128];
        for (double v : values) {
            // A fresh code for each value, because ICU functions return at once when handed a code
            // that already holds a failure.
            UErrorCode e = U_ZERO_ERROR;
            sink += unum_formatDouble(icuNumbers, v, buffer, 128, nullptr, &e);
        }
    });
    const double oursDates = Best(rounds, [&] {
        char16_t buffer[128];
        for (const DateTimeFields& d : dates) {
            GlobalizationStatus s;
            sink += dateEngine->Format(d, buffer, 128, &s);
        }
    });
    UDateFormat* icuDates = udat_open(UDAT_LONG, UDAT_LONG, "en_US", u"UTC", -1, nullptr, 0, &err);
    UCalendar* calendar = ucal_open(u"UTC", -1, "en_US", UCAL_GREGORIAN, &err);
    const double icuDatesTime = Best(rounds, [&] {
        UChar buffer[128];
        for (const DateTimeFields& d : dates) {
            UErrorCode e = U_ZERO_ERROR;
            // Setting the date and time leaves the milliseconds field alone, so clearing first
            // drops what the calendar held from its opening.
            ucal_clear(calendar);
            // ICU counts months from 0, the fields from 1: January goes in as 0. This conversion
            // from fields is timed as part of ICU's side.
            ucal_setDateTime(calendar, d.year, d.month - 1, d.day, d.hour, d.minute, d.second, &e);
            sink += udat_format(icuDates, ucal_getMillis(calendar, &e), buffer, 128, nullptr, &e);
        }
    });
    std::printf("%-8s %10s %10s %10s %8s\n", "kind", "values", "ours ms", "ICU ms", "ratio");
    // Seconds become milliseconds here, 0.05 printing as 50.0; the ratio needs no scaling.
    std::printf("%-8s %10d %10.1f %10.1f %8.2f\n", "numbers", n, oursNumbers * 1e3, icuNumbersTime * 1e3,
                oursNumbers / icuNumbersTime);
    std::printf("%-8s %10d %10.1f %10.1f %8.2f\n", "dates", n, oursDates * 1e3, icuDatesTime * 1e3,
                oursDates / icuDatesTime);
    std::fprintf(stderr, "(%ld)\n", sink);
    unum_close(icuNumbers);
    udat_close(icuDates);
    ucal_close(calendar);
    NumberFormatEngine::Close(numbers);
    DateFormatEngine::Close(dateEngine);
    return 0;
}
