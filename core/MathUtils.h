#pragma once
// Numeric toolbox of the virtual machine: number to text in every script form,
// text to number, ToInteger, pow and the pseudo-random generator. Everything works
// over plain character buffers; the VM string wrappers sit on top of these.

#include <cstdint>

namespace corvex {

class AvmCore;
class String;

class MathUtils {
public:
    enum DoubleToStringMode : int32_t {
        kModeNormal = 0,       // plain ToString
        kModeFixed = 1,        // toFixed
        kModePrecision = 2,    // toPrecision
        kModeExponential = 3,  // toExponential
    };
    // Text room for convertDoubleToString: 380 characters and a terminator.
    static constexpr int32_t kDoubleBufferSize = 381;
    // Text room for doubleToStringRadix: a sign, 1024 digits and a terminator.
    static constexpr int32_t kRadixBufferSize = 1026;
    // Text room for a 64-bit integer in radix 2, a sign and a terminator.
    static constexpr int32_t kIntegerBufferSize = 67;

    // Random state: seed 0 means not seeded yet.
    struct RandomState {
        uint32_t seed = 0;
        uint32_t mask = 0x48000000;
        int32_t limit = 0x7FFFFFFF;
    };

    static bool isNaN(double d);
    static int32_t isInfinite(double d);  // -1, 1, or 0
    static bool isNegZero(double d);
    static double toInteger(double d);
    static int32_t nextPowerOfTwo(int32_t n);

    // Writes the text of value in the given mode into buf (kDoubleBufferSize bytes,
    // NUL-terminated) and returns its length. The precision limits (1-21 for
    // precision mode, 0-20 otherwise) are the caller's to check.
    // fixedBelowOneCompat selects the alternative rounding of fixed mode for values
    // below one (only writes digits' rounding when a digit was written, and drops
    // the point for precision 0).
    static int32_t convertDoubleToString(double value, int32_t mode, int32_t precision, char* buf,
                                         bool fixedBelowOneCompat = false);
    // Integral part of value in radix 2-36 into buf (kRadixBufferSize bytes);
    // -1 (and nothing written) for a radix outside 2-36. NaN and infinities are
    // the caller's.
    static int32_t doubleToStringRadix(int32_t radix, double value, char* buf);
    // Writes the digits of value backwards from the end of buffer (size *len),
    // NUL-terminated; returns the first character and stores the text length in *len.
    // Null for a radix outside 2-36 or a buffer too small.
    static char* convertIntegerToStringBuffer(uint64_t value, char* buffer, int32_t* len, int32_t radix,
                                              bool unsignedFlag);
    // int64 (or uint64 with the unsigned flag) in radix into buf (kIntegerBufferSize);
    // an invalid radix gives the empty text.
    static int32_t convertIntegerToString(int64_t value, int32_t radix, bool unsignedFlag, char* buf);
    // Decimal text of an int32, or of the same bits as uint32 with the unsigned flag.
    static int32_t convertIntToString(int32_t value, bool unsignedFlag, char* buf);

    // Text to number over 8-bit (Latin-1) or 16-bit units; len code units.
    static bool convertStringToDouble(const char* s, int32_t len, double* out, bool strict);
    static bool convertStringToDouble(const uint16_t* s, int32_t len, double* out, bool strict);
    static double convertStringToNumber(const char* s, int32_t len);
    static double convertStringToNumber(const uint16_t* s, int32_t len);
    static double parseIntDigits(const char* s, int32_t len, int32_t radix, bool strict);
    static double parseIntDigits(const uint16_t* s, int32_t len, int32_t radix, bool strict);
    static bool isWhiteSpace(uint32_t c);

    // The same conversions on VM strings. Fixed mode takes its rounding of values below
    // one from the current bug-compatibility record.
    static String* convertDoubleToString(AvmCore* core, double value, int32_t mode, int32_t precision);
    static String* doubleToStringRadix(AvmCore* core, int32_t radix, double value);  // null for a bad radix
    static String* convertIntegerToString(AvmCore* core, int64_t value, int32_t radix, bool unsignedFlag);
    static String* convertIntToString(AvmCore* core, int32_t value, bool unsignedFlag);
    static bool convertStringToDouble(const String* s, double* out, bool strict);
    static double convertStringToNumber(const String* s);
    static double parseIntDigits(const String* s, int32_t radix, bool strict);

    static void initRandom(RandomState* state);
    static void seedRandom(RandomState* state, uint32_t seed);
    static int32_t nextRandom(RandomState* state);
    static int32_t randomInt(int32_t n, RandomState* state);
    static double random(RandomState* state);
    static int32_t randomHash(int32_t v);
};

double Math_pow(double x, double y);

}  // namespace corvex
