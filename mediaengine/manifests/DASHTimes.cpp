#include "mediaengine/manifests/DASHTimes.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "mediaengine/manifests/CivilDays.h"

namespace {

// A product rounded to the nearest ns; what int64 cannot hold saturates.
double Saturate(double ns) {
    if (!(ns == ns)) return 0;  // NaN
    if (ns >= 9.2e18) return 9.2e18;
    if (ns <= -9.2e18) return -9.2e18;
    return ns;
}

int64_t Rounded(double ns) {
    ns = Saturate(ns);
    if (ns >= 9.2e18) return INT64_MAX;
    if (ns <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(ns + 0.5);
}

// strtod, then the digits and points that follow the number.
double NumberAt(const char*& p) {
    char* end = nullptr;
    const double v = strtod(p, &end);
    p = end ? end : p;
    while (isdigit(static_cast<unsigned char>(*p)) || *p == '.') ++p;
    return v;
}

}  // namespace

int64_t AddDashTimes(int64_t a, int64_t b) {
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? (b < 0 ? INT64_MIN : INT64_MAX) : sum;
}

int64_t SubDashTimes(int64_t a, int64_t b) {
    int64_t difference = 0;
    return __builtin_sub_overflow(a, b, &difference) ? (b < 0 ? INT64_MAX : INT64_MIN) : difference;
}

int64_t ParseDashDuration(const char* text) {
    if (!text) return 0;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (*p == 'P' || *p == 'p') ++p;
    // Before the T a month is a calendar month, after it a minute; a year and a month count
    // as 365 and 30 days, as packagers that write them mean.
    bool time = false;
    int64_t total = 0;
    while (*p) {
        if (*p == 'T' || *p == 't') {
            time = true;
            ++p;
            continue;
        }
        const char* before = p;
        const double number = NumberAt(p);
        if (p == before) break;
        double unit = 0;
        switch (*p) {
        case 'Y': case 'y': unit = time ? 0 : 365 * 86400e9; break;
        case 'W': case 'w': unit = time ? 0 : 7 * 86400e9; break;
        case 'D': case 'd': unit = time ? 0 : 86400e9; break;
        case 'H': case 'h': unit = 3600e9; break;
        case 'M': case 'm': unit = time ? 60e9 : 30 * 86400e9; break;
        case 'S': case 's': unit = 1e9; break;
        default: break;
        }
        if (unit == 0) break;
        total = AddDashTimes(total, Rounded(number * unit));
        ++p;
    }
    if (!negative) return total;
    return total == INT64_MIN ? INT64_MAX : -total;
}

int64_t ParseDashDateTime(const char* text) {
    if (!text) return 0;
    char* p = nullptr;
    // Years a day count cannot hold are cut to what it can.
    auto clampYear = [](long v) { return v > 100000000L ? 100000000L : v < -100000000L ? -100000000L : v; };
    long year = clampYear(strtol(text, &p, 10));
    long month = 1, day = 1;
    if (*p == '-') {
        month = strtol(p + 1, &p, 10);
        if (*p == '-') day = strtol(p + 1, &p, 10);
    }
    if (month < -1000 || month > 1000) month = 1;
    if (day < -100000 || day > 100000) day = 1;
    int64_t ns = Rounded(static_cast<double>(DaysFromCivil(year, month, day)) * 86400e9);
    if (*p == 'T') {
        const long hours = strtol(p + 1, &p, 10);
        ns = AddDashTimes(ns, Rounded(static_cast<double>(hours) * 3600e9));
        if (*p == ':') {
            const long minutes = strtol(p + 1, &p, 10);
            ns = AddDashTimes(ns, Rounded(static_cast<double>(minutes) * 60e9));
            if (*p == ':') {
                const double seconds = strtod(p + 1, &p);
                ns = AddDashTimes(ns, static_cast<int64_t>(std::trunc(Saturate(seconds * 1e9))));
            }
        }
    }
    // A zone offset names the local time of that zone: UTC lies the offset before it.
    if ((*p == '+' || *p == '-') && isdigit(static_cast<unsigned char>(p[1]))) {
        const int64_t sign = *p == '-' ? -1 : 1;
        const long hours = strtol(p + 1, &p, 10);
        long minutes = 0;
        if (*p == ':') minutes = strtol(p + 1, &p, 10);
        if (hours >= 0 && hours <= 24 && minutes >= 0 && minutes < 60)
            ns = SubDashTimes(ns, sign * (static_cast<int64_t>(hours) * 3600 + minutes * 60) * 1000000000LL);
    }
    return ns;
}
