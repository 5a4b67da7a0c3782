#include "kestrel/net/rtmfp/RtmfpBigNumber.h"

#include "kestrel/net/rtmfp/RtmfpSha256.h"

namespace {
using BnLimbs = std::vector<uint64_t>;
using BnWide = unsigned __int128;

struct BnScratch {
    BnLimbs v;
    explicit BnScratch(size_t n) : v(n, 0) {}
    ~BnScratch() { RtmfpWipe(v.data(), v.size() * sizeof(uint64_t)); }
    uint64_t& operator[](size_t i) { return v[i]; }
    uint64_t* data() { return v.data(); }
};

size_t BnSignificantLimbs(const BnLimbs& a)
{
    size_t n = a.size();
    while (n && !a[n - 1]) --n;
    return n;
}

// a >= b over n limbs.
bool BnNotBelow(const uint64_t* a, const uint64_t* b, size_t n)
{
    for (size_t i = n; i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

uint64_t BnSubtract(const uint64_t* a, const uint64_t* b, uint64_t* out, size_t n)
{
    uint64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        BnWide d = BnWide(a[i]) - b[i] - borrow;
        out[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    return borrow;
}

// r = a * b * R^-1 mod m (CIOS). The final subtraction always runs, into r or into a scratch
// copy, so that the step costs the same either way.
void BnMontgomeryMultiply(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t mInverse, size_t n,
                        uint64_t* r, uint64_t* t, uint64_t* spare)
{
    for (size_t i = 0; i < n + 2; ++i) t[i] = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < n; ++j) {
            BnWide s = BnWide(a[j]) * b[i] + t[j] + carry;
            t[j] = static_cast<uint64_t>(s);
            carry = static_cast<uint64_t>(s >> 64);
        }
        BnWide s = BnWide(t[n]) + carry;
        t[n] = static_cast<uint64_t>(s);
        t[n + 1] = static_cast<uint64_t>(s >> 64);
        uint64_t q = t[0] * mInverse;
        s = BnWide(q) * m[0] + t[0];
        carry = static_cast<uint64_t>(s >> 64);
        for (size_t j = 1; j < n; ++j) {
            s = BnWide(q) * m[j] + t[j] + carry;
            t[j - 1] = static_cast<uint64_t>(s);
            carry = static_cast<uint64_t>(s >> 64);
        }
        s = BnWide(t[n]) + carry;
        t[n - 1] = static_cast<uint64_t>(s);
        t[n] = t[n + 1] + static_cast<uint64_t>(s >> 64);
    }
    bool reduce = t[n] || BnNotBelow(t, m, n);
    uint64_t* target = reduce ? r : spare;
    BnSubtract(t, m, target, n);
    if (!reduce)
        for (size_t i = 0; i < n; ++i) r[i] = t[i];
}

// a mod m by shift and subtract, bit by bit (used on small inputs and for R^2 only).
void BnReduce(const BnLimbs& a, const uint64_t* m, size_t n, uint64_t* out)
{
    BnScratch acc(n + 1), tmp(n + 1), mm(n + 1);
    for (size_t i = 0; i < n; ++i) mm[i] = m[i];
    size_t bits = a.size() * 64;
    for (size_t k = bits; k-- > 0;) {
        // acc = acc * 2 + bit
        uint64_t top = 0;
        for (size_t i = 0; i < n + 1; ++i) {
            uint64_t next = acc[i] >> 63;
            acc[i] = acc[i] << 1 | top;
            top = next;
        }
        acc[0] |= (a[k / 64] >> (k % 64)) & 1;
        if (BnNotBelow(acc.data(), mm.data(), n + 1)) BnSubtract(acc.data(), mm.data(), acc.data(), n + 1);
    }
    for (size_t i = 0; i < n; ++i) out[i] = acc[i];
}

size_t BnBitLength(const BnLimbs& a)
{
    size_t n = BnSignificantLimbs(a);
    if (!n) return 0;
    return (n - 1) * 64 + (64 - __builtin_clzll(a[n - 1]));
}

bool BnBit(const BnLimbs& a, size_t k) { return (a[k / 64] >> (k % 64)) & 1; }
} // namespace

void RtmfpBigNumber::FromBytes(const uint8_t* bytes, size_t length)
{
    Wipe();
    while (length && !*bytes) {
        ++bytes;
        --length;
    }
    limbs.assign((length + 7) / 8, 0);
    for (size_t i = 0; i < length; ++i) {
        size_t k = length - 1 - i; // byte position from the least significant end
        limbs[k / 8] |= uint64_t(bytes[i]) << (8 * (k % 8));
    }
}

std::vector<uint8_t> RtmfpBigNumber::ToBytes() const
{
    size_t bits = BnBitLength(limbs);
    size_t length = (bits + 7) / 8;
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length; ++i) {
        size_t k = length - 1 - i;
        out[i] = static_cast<uint8_t>(limbs[k / 8] >> (8 * (k % 8)));
    }
    return out;
}

void RtmfpBigNumber::Wipe()
{
    if (!limbs.empty()) RtmfpWipe(limbs.data(), limbs.size() * sizeof(uint64_t));
    limbs.clear();
}

bool RtmfpBigNumber::ModExp(const RtmfpBigNumber& base, const RtmfpBigNumber& exponent, const RtmfpBigNumber& modulus,
                            RtmfpBigNumber& result)
{
    size_t n = BnSignificantLimbs(modulus.limbs);
    if (!n || !(modulus.limbs[0] & 1)) return false;
    const uint64_t* m = modulus.limbs.data();

    // -m^-1 mod 2^64 by Newton iteration (each step doubles the correct bits).
    uint64_t inverse = 1;
    for (int i = 0; i < 6; ++i) inverse *= 2 - m[0] * inverse;
    uint64_t mInverse = ~inverse + 1;

    BnScratch t(n + 2), spare(n), baseReduced(n), rr(n), one(n), acc(n);
    // R^2 mod m from a shift and a reduction.
    {
        BnLimbs r2(2 * n + 1, 0);
        r2[2 * n] = 1;
        BnReduce(r2, m, n, rr.data());
        RtmfpWipe(r2.data(), r2.size() * sizeof(uint64_t));
    }
    if (base.limbs.empty()) {
        BnLimbs zero(1, 0);
        BnReduce(zero, m, n, baseReduced.data());
    } else {
        BnReduce(base.limbs, m, n, baseReduced.data());
    }

    size_t bits = BnBitLength(exponent.limbs);
    int window = bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
    size_t tableSize = size_t(1) << (window - 1);
    // Odd powers base^1, base^3, ... in Montgomery form.
    std::vector<BnScratch*> table;
    BnScratch square(n);
    table.push_back(new BnScratch(n));
    BnMontgomeryMultiply(baseReduced.data(), rr.data(), m, mInverse, n, table[0]->data(), t.data(), spare.data());
    BnMontgomeryMultiply(table[0]->data(), table[0]->data(), m, mInverse, n, square.data(), t.data(), spare.data());
    for (size_t i = 1; i < tableSize; ++i) {
        table.push_back(new BnScratch(n));
        BnMontgomeryMultiply(table[i - 1]->data(), square.data(), m, mInverse, n, table[i]->data(), t.data(),
                           spare.data());
    }
    // acc = 1 in Montgomery form (R mod m).
    one[0] = 1;
    BnMontgomeryMultiply(one.data(), rr.data(), m, mInverse, n, acc.data(), t.data(), spare.data());

    BnScratch tmp(n);
    size_t k = bits;
    while (k > 0) {
        if (!BnBit(exponent.limbs, k - 1)) {
            BnMontgomeryMultiply(acc.data(), acc.data(), m, mInverse, n, tmp.data(), t.data(), spare.data());
            acc.v.swap(tmp.v);
            --k;
            continue;
        }
        // The longest window of at most `window` bits that ends in a 1 bit.
        size_t low = k > size_t(window) ? k - window : 0;
        while (!BnBit(exponent.limbs, low)) ++low;
        size_t value = 0;
        for (size_t j = k; j-- > low;) value = value << 1 | BnBit(exponent.limbs, j);
        for (size_t j = low; j < k; ++j) {
            BnMontgomeryMultiply(acc.data(), acc.data(), m, mInverse, n, tmp.data(), t.data(), spare.data());
            acc.v.swap(tmp.v);
        }
        BnMontgomeryMultiply(acc.data(), table[value >> 1]->data(), m, mInverse, n, tmp.data(), t.data(), spare.data());
        acc.v.swap(tmp.v);
        k = low;
    }
    // Out of Montgomery form.
    for (size_t i = 0; i < n; ++i) one[i] = 0;
    one[0] = 1;
    BnMontgomeryMultiply(acc.data(), one.data(), m, mInverse, n, tmp.data(), t.data(), spare.data());
    for (BnScratch* s : table) delete s;
    result.Wipe();
    result.limbs.assign(tmp.v.begin(), tmp.v.end());
    return true;
}
