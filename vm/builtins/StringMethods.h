// The natives of string values: each takes the receiver string first. The forms with
// int arguments serve callers whose arguments are integers already; the others take
// Number arguments and convert them as the script methods do. The free functions are
// the fast entries that compiled code calls directly.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class String;

class StringMethods {
public:
    static int32_t get_length(const String* s);

    static int32_t _indexOf(const String* s, const String* sub, int32_t start);
    // start: -1 at or below -1, the length at or past it, 0 for NaN, else truncated.
    static int32_t indexOf(const String* s, const String* sub, double start);
    static int32_t _lastIndexOf(const String* s, const String* sub, int32_t start);
    // -1 without searching for a start at or below -1; NaN searches from the end.
    static int32_t lastIndexOf(const String* s, const String* sub, double start);

    // Code-unit order: the first difference, else the length difference's sign. null
    // and undefined compare as text only under the compatibility flag.
    static int32_t localeCompare(String* s, Atom other);

    // Negative positions count from the end.
    static String* _slice(String* s, int32_t start, int32_t end);
    static String* slice(String* s, double start, double end);
    // Positions clamped into the string, swapped when out of order.
    static String* _substring(String* s, int32_t start, int32_t end);
    static String* substring(String* s, double start, double end);
    // A start from the end when negative; a negative end (start + count) from the end too.
    static String* _substr(String* s, int32_t start, int32_t count);
    static String* substr(String* s, double start, double count);

    // The same string object when nothing changes.
    static String* toLowerCase(String* s);
    static String* toUpperCase(String* s);
};

// ---- fast entries of compiled code (String_equals is in String.h); the double-index
// forms are also the charAt and charCodeAt natives. Out of range: the empty string,
// NaN from the double results, 0 from the int results.
String* String_charAtI(String* s, int32_t index);
String* String_charAtU(String* s, uint32_t index);
String* String_charAtD(String* s, double index);
double String_charCodeAtDI(const String* s, int32_t index);
int32_t String_charCodeAtII(const String* s, int32_t index);
double String_charCodeAtDU(const String* s, uint32_t index);
int32_t String_charCodeAtIU(const String* s, uint32_t index);
double String_charCodeAtDD(const String* s, double index);
int32_t String_charCodeAtID(const String* s, double index);

}  // namespace corvex
