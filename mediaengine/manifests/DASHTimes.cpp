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
    while (isalpha(static_cast<unsigned char>(*p))) ++p;
    double number = NumberAt(p);
    int64_t total = 0;
    if (*p == 'H' || *p == 'h') {
        total = AddDashTimes(total, Rounded(number * 3600e9));
        ++p;
        number = NumberAt(p);
    }
    if (*p == 'M' || *p == 'm') {
        total = AddDashTimes(total, Rounded(number * 60e9));
        ++p;
        number = NumberAt(p);
    }
    if (*p == 'S' || *p == 's') total = AddDashTimes(total, Rounded(number * 1e9));
    return total;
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
    return ns;
}
