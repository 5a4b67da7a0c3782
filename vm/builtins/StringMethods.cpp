/*
 * Implements the natives of string values, mostly as index arithmetic in front of String, which
 * does the searching, cutting and case mapping. The Number forms deal with NaN, fractions and
 * out-of-range values before narrowing to int32_t, because C++ leaves the cast of a double that
 * does not fit undefined. The charAt and charCodeAt entries test the range before they read a
 * unit, and their signed forms reach the unsigned ones by a cast. Result strings are made on the
 * core found from the receiver, so callers pass no core.
 */
#include "vm/builtins/StringMethods.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gc/GC.h"
#include "core/MathUtils.h"
#include "vm/builtins/String.h"
#include "core/UnicodeCaseMapping.h"
#include "vm/core/AvmCore.h"

namespace corvex {

namespace {

// Every string lives on the collector of the core that made it.
AvmCore* coreOf(const String* s) { return static_cast<AvmCore*>(GC::getGC(s)->getAttachedCore()); }

constexpr uint32_t kLocaleCompareNullAsText = 0x2000;

// A Number index into len units: -1 when before the start or past the end, NaN as 0,
// else truncated toward zero (so -0.5 reads 0).
int32_t unitIndex(double index, int32_t len) {
    // Comparisons with NaN are false, so without this line NaN would slip through the range test
    // below and reach the cast.
    if (std::isnan(index)) index = 0;
    // With len 0 even index 0 gives -1, since 0 >= 0.
    if (index <= -1 || index >= len) return -1;
    return int32_t(index);
}

// A position counted from the end when negative, then kept inside [0, len].
double fromEnd(double x, int32_t len) { return x < 0 ? std::max(x + len, 0.0) : std::min(x, double(len)); }
// With len 5, -2 gives 3, -9 gives 0 and 9 gives 5.
int32_t fromEnd(int32_t x, int32_t len) {
    return x < 0 ? int32_t(std::max<int64_t>(int64_t(x) + len, 0)) : std::min(x, len);
}

// The caller must already have checked that i is inside the string. The core's cached string for
// the unit is preferred, and a new one is made only when there is none.
String* unitString(String* s, int32_t i) {
    AvmCore* c = coreOf(s);
    const wchar16 u = s->charAt(i);
    if (String* shared = c->cachedCharString(u)) return shared;
    return String::createUTF16(c, &u, 1, u < 0x100 ? String::k8 : String::k16);
}

}  // namespace

int32_t StringMethods::get_length(const String* s) { return s->length(); }

int32_t StringMethods::_indexOf(const String* s, const String* sub, int32_t start) { return s->indexOf(sub, start); }

int32_t StringMethods::indexOf(const String* s, const String* sub, double start) {
    const int32_t len = s->length();
    int32_t from;
    // NaN goes first because it fails both range tests. What reaches the cast lies strictly
    // between -1 and len: with len 5, 2.9 gives 2, -0.5 gives 0 and 7 gives 5.
    if (std::isnan(start)) from = 0;
    else if (start <= -1) from = -1;
    else if (start >= len) from = len;
    else from = int32_t(start);
    return s->indexOf(sub, from);
}

int32_t StringMethods::_lastIndexOf(const String* s, const String* sub, int32_t start) {
    return s->lastIndexOf(sub, start);
}

int32_t StringMethods::lastIndexOf(const String* s, const String* sub, double start) {
    const int32_t len = s->length();
    // NaN is not <= -1, so it gets past this test and becomes len on the line that computes from,
    // as positive infinity does.
    if (start <= -1) return -1;
    const int32_t from = std::isnan(start) || start >= len ? len : int32_t(start);
    return s->lastIndexOf(sub, from);
}

int32_t StringMethods::localeCompare(String* s, Atom other) {
    AvmCore* c = coreOf(s);
    if (isNullOrUndefined(other)) {
        BugCompatibility* b = c->currentBugCompatibility();
        // A missing compatibility object counts as the flag being unset. The answer then depends
        // only on whether the receiver is empty, and other is not turned into text.
        if (!b || !b->isSet(kLocaleCompareNullAsText)) return s->length() == 0 ? 1 : 0;
    }
    const String* o = c->string(other);
    const int32_t n = std::min(s->length(), o->length());
    for (int32_t i = 0; i < n; i++) {
        // Units are 16 bits wide, so the subtraction cannot overflow. The result is the distance,
        // not just a sign: "a" against "c" gives -2.
        const int32_t d = int32_t(s->charAt(i)) - int32_t(o->charAt(i));
        if (d != 0) return d;
    }
    // Reached only when the shorter string is a prefix of the longer: "ab" against "abc" gives -1.
    return s->length() == o->length() ? 0 : (s->length() > o->length() ? 1 : -1);
}

String* StringMethods::_slice(String* s, int32_t start, int32_t end) {
    const int32_t len = s->length();
    start = fromEnd(start, len);
    end = fromEnd(end, len);
    // An end before the start is raised to the start, giving an empty result where _substring
    // would swap. On "hello", (-3, -1) becomes (2, 4) and yields "ll", while (3, 1) becomes (3,
    // 3).
    return s->substring(coreOf(s), start, std::max(start, end));
}

String* StringMethods::slice(String* s, double start, double end) {
    const int32_t len = s->length();
    const int32_t from = int32_t(fromEnd(MathUtils::toInteger(start), len));
    const int32_t to = int32_t(fromEnd(MathUtils::toInteger(end), len));
    return s->substring(coreOf(s), from, std::max(from, to));
}

String* StringMethods::_substring(String* s, int32_t start, int32_t end) {
    const int32_t len = s->length();
    start = std::clamp(start, 0, len);
    end = std::clamp(end, 0, len);
    // On a string of length 5, (4, -1) is clamped to (4, 0) and then swapped to (0, 4).
    if (start > end) std::swap(start, end);
    return s->substring(coreOf(s), start, end);
}

String* StringMethods::substring(String* s, double start, double end) {
    const double len = s->length();
    int32_t from = int32_t(std::clamp(MathUtils::toInteger(start), 0.0, len));
    int32_t to = int32_t(std::clamp(MathUtils::toInteger(end), 0.0, len));
    if (from > to) std::swap(from, to);
    return s->substring(coreOf(s), from, to);
}

String* StringMethods::_substr(String* s, int32_t start, int32_t count) {
    const int32_t len = s->length();
    start = fromEnd(start, len);
    // The sum may pass the int range; it is formed wide and counted from the end when
    // negative.
    const int64_t sum = count == 0x7FFFFFFF ? int64_t(len) : int64_t(start) + count;
    // On "hello" with start 1, a count of 3 ends at 4. A count of -2 gives the sum -1, which
    // counted from the end is also 4, so both yield "ell".
    const int32_t end = sum < 0 ? int32_t(std::max<int64_t>(sum + len, 0)) : int32_t(std::min<int64_t>(sum, len));
    return s->substring(coreOf(s), start, std::max(start, end));
}

String* StringMethods::substr(String* s, double start, double count) {
    const int32_t len = s->length();
    const double from = fromEnd(MathUtils::toInteger(start), len);
    const double sum = from + MathUtils::toInteger(count);
    // A NaN sum is taken as 0, so end is 0 and the max on the next line makes the result empty.
    const int32_t end = int32_t(fromEnd(std::isnan(sum) ? 0.0 : sum, len));
    return s->substring(coreOf(s), int32_t(from), std::max(int32_t(from), end));
}

String* StringMethods::toLowerCase(String* s) { return s->changeCase(coreOf(s), unicodeToLower); }

String* StringMethods::toUpperCase(String* s) { return s->changeCase(coreOf(s), unicodeToUpper); }

// ---- fast entries

String* String_charAtI(String* s, int32_t index) { return String_charAtU(s, uint32_t(index)); }

String* String_charAtU(String* s, uint32_t index) {
    // One unsigned comparison rejects both ends: an index of -1 from String_charAtI arrives as
    // 0xFFFFFFFF, above any int32_t length.
    return index < uint32_t(s->length()) ? unitString(s, int32_t(index)) : coreOf(s)->emptyString();
}

String* String_charAtD(String* s, double index) {
    const int32_t i = unitIndex(index, s->length());
    return i < 0 ? coreOf(s)->emptyString() : unitString(s, i);
}

double String_charCodeAtDI(const String* s, int32_t index) { return String_charCodeAtDU(s, uint32_t(index)); }

int32_t String_charCodeAtII(const String* s, int32_t index) { return String_charCodeAtIU(s, uint32_t(index)); }

double String_charCodeAtDU(const String* s, uint32_t index) {
    return index < uint32_t(s->length()) ? double(s->charAt(int32_t(index))) : std::numeric_limits<double>::quiet_NaN();
}

// An int result has no NaN, so 0 can mean either a unit of value 0 or an index out of range;
// callers that must tell them apart need a double form.
int32_t String_charCodeAtIU(const String* s, uint32_t index) {
    return index < uint32_t(s->length()) ? int32_t(s->charAt(int32_t(index))) : 0;
}

double String_charCodeAtDD(const String* s, double index) {
    const int32_t i = unitIndex(index, s->length());
    return i < 0 ? std::numeric_limits<double>::quiet_NaN() : double(s->charAt(i));
}

int32_t String_charCodeAtID(const String* s, double index) {
    const int32_t i = unitIndex(index, s->length());
    return i < 0 ? 0 : int32_t(s->charAt(i));
}

}  // namespace corvex
