/*
 * Builds, reads, compares, searches and joins garbage-collected text held as 8-bit or 16-bit
 * units. The factory functions pick a width, reuse shared one-character strings where the core has
 * them, and end in allocate or makeDependent, which place the object. Reading resolves a view to
 * its master's buffer in rawChars, and unitAt then hides the width. Slicing and appending share
 * buffers through reference-counted views, and the spare-unit count kept by a buffer's owner
 * decides whether an append can write in place. The conversion holders at the end copy text out to
 * terminated UTF-8 or UTF-16.
 */
#include "vm/builtins/String.h"

#include <algorithm>
#include <cstring>

#include "gc/GCHeap.h"
#include "core/MathUtils.h"
#include "core/UnicodeCaseMapping.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/TextWriter.h"

namespace corvex {

namespace {

// Copies count units of the given source width into a destination of dstWidth
// (never narrower than the source).
void copyUnits(void* dst, int32_t dstWidth, const void* src, int32_t srcWidth, int32_t count) {
    if (count <= 0) return;
    if (dstWidth == srcWidth) {
        // Widths are the codes 0 and 1, so shifting by the width turns a unit count into bytes: 5
        // units take 5 bytes at width 0 and 10 at width 1.
        std::memcpy(dst, src, size_t(count) << dstWidth);
        return;
    }
    const uint8_t* s = static_cast<const uint8_t*>(src);
    wchar16* d = static_cast<wchar16*>(dst);
    // Zero-extends each byte, which is correct because 8-bit strings hold the code units 0 to 0xFF
    // directly.
    for (int32_t i = 0; i < count; i++) d[i] = s[i];
}

// The width is the code 0 or 1, not a byte count. Bytes are read unsigned, so 0xE9 stored narrow
// equals 0x00E9 stored wide.
inline wchar16 unitAt(const void* p, int32_t width, int32_t i) {
    return width ? static_cast<const wchar16*>(p)[i] : static_cast<const uint8_t*>(p)[i];
}

// Moves the hash up four bits, folds the old top bits into the bottom and mixes in one unit:
// starting at 0, "ab" gives 0x61, then 0x610 ^ 0x62 = 0x672. The right shift works on the signed
// value, so a negative hash brings in sign bits; an unsigned shift there would change those
// hashes.
inline int32_t hashStep(int32_t h, uint32_t c) {
    return int32_t(uint32_t(h >> 28) ^ (uint32_t(h) << 4) ^ c);
}

// One UTF-8 sequence at p: its length with *v set, or 0 when malformed. The lenient
// form also takes leads F8-FF as four-byte leads.
int32_t decodeSequence(const uint8_t* p, int32_t remaining, bool lenient, uint32_t* v) {
    // Reads the first byte unconditionally, so remaining must be at least 1.
    uint8_t b = p[0];
    if (b < 0x80) {
        *v = b;
        return 1;
    }
    // The bound is tested before the byte is read, so a sequence cut off at the end of the input
    // counts as malformed and nothing past it is touched.
    auto cont = [&](int32_t i) { return i < remaining && (p[i] & 0xC0) == 0x80; };
    if ((b & 0xE0) == 0xC0) {
        if (!cont(1)) return 0;
        // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        uint32_t x = (uint32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
        // Rejects overlong forms, where a value is spelled in more bytes than it needs: C0 80
        // decodes to 0 here and is refused. The 0x800 and 0x10000 tests below do the same for the
        // longer forms.
        if (x < 0x80) return 0;
        *v = x;
        return 2;
    }
    if ((b & 0xF0) == 0xE0) {
        if (!cont(1) || !cont(2)) return 0;
        uint32_t x = (uint32_t(b & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (x < 0x800) return 0;
        *v = x;
        return 3;
    }
    if (lenient ? (b & 0xF0) == 0xF0 : (b & 0xF8) == 0xF0) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        uint32_t x = (uint32_t(b & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
                     (p[3] & 0x3F);
        if (x < 0x10000) return 0;
        *v = x;
        return 4;
    }
    return 0;
}

}  // namespace

int32_t checkedStrlen(const char* text) {
    size_t n = std::strlen(text);
    // Compared as size_t before the cast, since a larger length would no longer fit in int32_t.
    if (n > size_t(String::kMaxLength)) GCHeap::abortObjectTooLarge();
    return int32_t(n);
}

int32_t checkedUnitCount(const wchar16* text) {
    int32_t len = 0;
    if (text)
        while (text[len]) {
            // Tested before the increment, so len cannot run past the largest int32_t.
            if (len == String::kMaxLength) GCHeap::abortObjectTooLarge();
            len++;
        }
    return len;
}

bool String_equals(const String* a, const String* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->equals(b);
}

// ---- construction

String::String(const void* buffer, Type type, int32_t length, uint32_t widthAndSevenBit)
    : m_length(length), m_flags(widthAndSevenBit | (uint32_t(type) << kTypeShift)) {
    // The pointer is cleared first and then set through the write barrier, which the collector
    // needs in order to learn of the new reference.
    m_buffer.p = nullptr;
    m_extra.value = 0;
    GC::writeBarrier(GC::getGC(this), this, &m_buffer.p, buffer);
}

// The master must itself own or wrap its characters, because rawChars follows one link only;
// substring and appendChars pass the root master for this reason. Width and the seven-bit mark are
// inherited, since the view reads the same units.
String::String(String* master, size_t byteOffset, int32_t length)
    : m_length(length),
      m_flags((master->m_flags & (kWidthMask | kSevenBit)) | (uint32_t(kDependent) << kTypeShift)) {
    m_buffer.offset = byteOffset;
    m_extra.master = nullptr;
    GC::writeBarrier(GC::getGC(this), this, &m_extra.master, master);
    // The view holds a counted reference for as long as it depends on the master; the destructor
    // or makePrivateCopy gives it back.
    master->incrementRef();
}

String::~String() {
    // What is released follows the type: a view drops its master, a dynamic string frees the
    // buffer it owns, and static text belongs to someone else and is left alone.
    switch (type()) {
        case kDependent:
            releaseCounted(m_extra.master);
            m_extra.master = nullptr;
            break;
        case kDynamic:
            if (m_buffer.p) GC::getGC(this)->free(m_buffer.p);
            m_buffer.p = nullptr;
            break;
        case kStatic:
            break;
    }
}

// Both unions hold a pointer only for some types, so the type must be checked before marking: a
// view's m_buffer is a byte offset, and m_extra of the other types may be a cached number. Static
// text is not marked.
bool String::gcTrace(GC* gc, size_t) {
    if (isDependent()) gc->markItem(m_extra.master);
    else if (type() == kDynamic) gc->markItem(m_buffer.p);
    return false;
}

// A view counts only its own object; the shared characters are counted by the master that owns
// them.
size_t String::bytesUsed() const {
    size_t n = gcSizeOf(this);
    if (type() == kDynamic && m_buffer.p) n += gcSizeOf(m_buffer.p);
    return n;
}

// The layout is fixed by this compiler; compiled code reads the length directly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t String::lengthOffset() { return offsetof(String, m_length); }
#pragma GCC diagnostic pop

String* String::allocate(GC* gc, const void* buffer, Type type, int32_t length, uint32_t widthAndSevenBit) {
    void* mem = gc->alloc(sizeof(String), kAllocFlags);
    String* s = ::new (mem) String(buffer, type, length, widthAndSevenBit);
    MemoryObserver::reportNewObject(gc, s, 1);
    return s;
}

// The seven-bit mark is dropped for 16-bit text, as it is used only for the 8-bit form. The caller
// vouches for sevenBit; the characters are not scanned.
String* String::createStatic(GC* gc, const void* chars, int32_t len, int32_t width, bool sevenBit) {
    return allocate(gc, chars, kStatic, len, uint32_t(width) | (sevenBit && width == 0 ? uint32_t(kSevenBit) : 0u));
}

String* String::makeDependent(GC* gc, String* master, size_t byteOffset, int32_t length) {
    void* mem = gc->alloc(sizeof(String), kAllocFlags);
    String* s = ::new (mem) String(master, byteOffset, length);
    MemoryObserver::reportNewObject(gc, s, 1);
    return s;
}

// A view stores an offset and looks up the master's buffer on each call, so it stays valid when
// makeDynamicIfIn gives a static master a new buffer. A raw pointer kept across that call would
// still point at the old text.
const void* String::rawChars() const {
    if (isDependent()) return static_cast<const char*>(m_extra.master->m_buffer.p) + m_buffer.offset;
    return m_buffer.p;
}
const uint8_t* String::chars8() const { return static_cast<const uint8_t*>(rawChars()); }
const wchar16* String::chars16() const { return static_cast<const wchar16*>(rawChars()); }

// Allocates an owned buffer with room for len units plus extraChars of slack. With null chars the
// units are left for the caller to fill in before the string is used.
String* String::createDynamic(GC* gc, const void* chars, int32_t len, int32_t width, bool sevenBit,
                              int32_t extraChars) {
    int64_t total = int64_t(len) + int64_t(extraChars);
    // The sum is made in 64 bits so that it cannot wrap. The buffer must also stay below 2^31
    // bytes, which limits 16-bit text to 2^30 - 1 units, slack included.
    if (len < 0 || extraChars < 0 || total > kMaxLength || (total << width) >= (int64_t(1) << 31))
        GCHeap::abortObjectTooLarge();
    void* buf = gc->alloc(size_t(total << width), GCAllocFlags::MayFail, kBufferPartition);
    if (!buf) {
        // The slack only speeds up later appends, so when the large request fails it is cut to at
        // most 0x4000 bytes (16384 narrow or 8192 wide units) and tried again, this time without
        // MayFail.
        extraChars = std::min(extraChars, int32_t(0x4000 >> width));
        buf = gc->alloc(size_t((int64_t(len) + extraChars) << width), 0, kBufferPartition);
    }
    // Spare room is measured from the real block size, so any rounding up by the allocator becomes
    // usable too. It is then capped to what the flag field can hold.
    uint32_t left = uint32_t((gcSizeOf(buf) >> width) - uint32_t(len));
    left = std::min<uint32_t>(left, kCharsLeftMax);
    if (chars) std::memcpy(buf, chars, size_t(len) << width);
    uint32_t f = uint32_t(width) | (sevenBit && width == 0 ? uint32_t(kSevenBit) : 0u) | (left << kCharsLeftShift);
    return allocate(gc, buf, kDynamic, len, f);
}

// Each input byte is one code unit. A negative len means NUL-terminated text. Unless width is k16,
// the result is 8-bit, and with staticData it points at text directly, so text must outlive it.
String* String::createLatin1(AvmCore* core, const char* text, int32_t len, int32_t width, bool staticData) {
    if (!text) return core->emptyString();
    if (len < 0) len = checkedStrlen(text);
    if (len == 0) return core->emptyString();
    GC* gc = core->getGC();
    if (width == k16) {
        String* s = createDynamic(gc, nullptr, len, k16, false);
        // Asking for 16 bits forces a widened copy, even when staticData is set, because the
        // source bytes cannot serve as 16-bit units.
        copyUnits(const_cast<wchar16*>(s->chars16()), 1, text, 0, len);
        return s;
    }
    if (len == 1 && uint8_t(text[0]) < 0x80)
        if (String* c = core->cachedCharString(uint8_t(text[0]))) return c;
    // The bytes are not scanned, so the seven-bit mark stays clear, meaning not known;
    // StringUTF8Buffer may set it later.
    if (staticData) return allocate(gc, text, kStatic, len, 0);
    return createDynamic(gc, text, len, k8, false);
}

// Returns null in two cases: k8 was asked for and a unit is above 0xFF, or the strict check below
// fails. Automatic width picks 8 bits when every unit fits. A null pointer gives the empty string.
String* String::createUTF16(AvmCore* core, const wchar16* chars, int32_t len, int32_t width, bool staticData,
                            bool strict) {
    if (len < 0) len = checkedUnitCount(chars);
    if (!chars || len == 0) return core->emptyString();
    GC* gc = core->getGC();
    bool needs16 = false;
    if (width != k16) {
        for (int32_t i = 0; i < len; i++) {
            wchar16 c = chars[i];
            if (c > 0xFF) needs16 = true;
            if (strict && c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 >= len || chars[i + 1] < 0xDC00 || chars[i + 1] > 0xDFFF) return nullptr;
                // The low half can be skipped without a width test because its high half has
                // already set needs16.
                i++;
            }
        }
        if (needs16 && width == k8) return nullptr;
    } else {
        needs16 = true;
    }
    if (!needs16) {
        if (len == 1 && chars[0] < 0x80)
            if (String* c = core->cachedCharString(chars[0])) return c;
        // Narrowing needs a fresh buffer, so staticData has no effect on this path.
        String* s = createDynamic(gc, nullptr, len, k8, false);
        uint8_t* d = const_cast<uint8_t*>(s->chars8());
        for (int32_t i = 0; i < len; i++) d[i] = uint8_t(chars[i]);
        return s;
    }
    if (staticData) return allocate(gc, chars, kStatic, len, k16);
    return createDynamic(gc, chars, len, k16, false);
}

// Works in two passes: the first validates and counts units to settle the width and exact size,
// the second decodes into the buffer. Null means malformed input under strict, or text too wide
// for k8.
String* String::createUTF8(AvmCore* core, const char* utf8, int32_t len, int32_t width, bool staticData,
                           bool strict) {
    if (!utf8) return core->emptyString();
    if (len < 0) len = checkedStrlen(utf8);
    if (len == 0) return core->emptyString();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8);
    int32_t count8 = 0, count16 = 0, pairs = 0;
    bool ascii = true;
    for (int32_t i = 0; i < len;) {
        uint32_t v;
        int32_t n = decodeSequence(p + i, len - i, !strict, &v);
        if (n == 0) {
            if (strict) return nullptr;
            // In lenient mode a malformed byte stands for itself as one unit and decoding resumes
            // at the next byte, so a stray 0xE9 becomes U+00E9.
            count8++;
            ascii = false;
            i++;
            continue;
        }
        if (n > 1) ascii = false;
        if (n == 4) pairs++;
        else if (n == 1 || (n == 2 && v < 0xFF)) count8++;
        else count16++;
        i += n;
    }
    bool wide = count16 || pairs;
    if (wide && width == k8) return nullptr;
    if (!wide && width != k16) {
        if (ascii) {
            if (len == 1)
                if (String* c = core->cachedCharString(p[0])) return c;
            // UTF-8 that is pure ASCII is byte for byte the 8-bit form, so constant text can be
            // wrapped without copying; other input has to be decoded into a new buffer.
            if (staticData) return allocate(core->getGC(), utf8, kStatic, len, kSevenBit);
            return createDynamic(core->getGC(), utf8, len, k8, true);
        }
        String* s = createDynamic(core->getGC(), nullptr, count8, k8, false);
        uint8_t* d = const_cast<uint8_t*>(s->chars8());
        int32_t o = 0;
        for (int32_t i = 0; i < len;) {
            uint32_t v;
            // Always lenient here. Strict input reached this point only if it was well formed, and
            // both modes decode that alike, so the units written match those counted in the first
            // pass.
            int32_t n = decodeSequence(p + i, len - i, true, &v);
            if (n == 0) {
                d[o++] = p[i++];
                continue;
            }
            d[o++] = uint8_t(v);
            i += n;
        }
        if (count8 == 1 && d[0] < 0x80)
            if (String* c = core->cachedCharString(d[0])) return c;
        return s;
    }
    // A four-byte sequence takes two units, a surrogate pair; each of the others takes one.
    int32_t total = count8 + count16 + 2 * pairs;
    String* s = createDynamic(core->getGC(), nullptr, total, k16, false);
    wchar16* d = const_cast<wchar16*>(s->chars16());
    int32_t o = 0;
    for (int32_t i = 0; i < len;) {
        uint32_t v;
        int32_t n = decodeSequence(p + i, len - i, true, &v);
        if (n == 0) {
            d[o++] = p[i++];
            continue;
        }
        if (n == 4) {
            // Splits a supplementary code point into its pair: 0x1F600 leaves 0xF600, whose upper
            // ten bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
            uint32_t u = v - 0x10000;
            d[o++] = wchar16(0xD800 | ((u >> 10) & 0x3FF));
            d[o++] = wchar16(0xDC00 | (u & 0x3FF));
        } else {
            d[o++] = wchar16(v);
        }
        i += n;
    }
    return s;
}

// Makes a copy owned by another core's collector. The characters are duplicated even for static
// text and views, so the clone has no tie to this string or its master.
String* String::cloneInto(AvmCore* core) const {
    if (m_length == 0) return core->emptyString();
    // The other core shares its own one-character ASCII strings too.
    if (m_length == 1 && is8Bit() && chars8()[0] <= 0x7F)
        if (String* c = core->cachedCharString(chars8()[0])) return c;
    return createDynamic(core->getGC(), rawChars(), m_length, width(), isSevenBit());
}

// ---- reading

int32_t String::hashLatin1(const char* text, int32_t len) {
    if (len < 0) len = checkedStrlen(text);
    int32_t h = 0;
    for (int32_t i = 0; i < len; i++) h = hashStep(h, uint8_t(text[i]));
    return h;
}

// Uses the same step as hashLatin1, so equal text hashes alike at either width. Lookups that mix
// widths depend on this.
int32_t String::hashUTF16(const wchar16* text, int32_t len) {
    int32_t h = 0;
    for (int32_t i = 0; i < len; i++) h = hashStep(h, text[i]);
    return h;
}

// Gives the hash of the number's decimal text without making a string: 42 hashes like "42".
int32_t String::hashUInt(uint32_t v) {
    char digits[12];
    int32_t n = 0;
    // The body runs at least once, so 0 yields the digit "0". A uint32_t has at most ten digits,
    // which fits the array.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    int32_t h = 0;
    while (n) h = hashStep(h, uint8_t(digits[--n]));
    return h;
}

int32_t String::hashCode() const {
    return is8Bit() ? hashLatin1(reinterpret_cast<const char*>(chars8()), m_length) : hashUTF16(chars16(), m_length);
}

bool String::equals(const String* other) const {
    if (this == other) return true;
    if (!other || other->m_length != m_length) return false;
    const void* a = rawChars();
    const void* b = other->rawChars();
    // Equal widths allow a byte comparison; mixed widths need the loop below, since the same text
    // may be stored either way.
    if (width() == other->width()) return std::memcmp(a, b, size_t(m_length) << width()) == 0;
    for (int32_t i = 0; i < m_length; i++)
        if (unitAt(a, width(), i) != unitAt(b, other->width(), i)) return false;
    return true;
}

bool String::equalsLatin1(const char* text, int32_t len) const {
    if (len < 0) len = checkedStrlen(text);
    if (len != m_length) return false;
    const void* a = rawChars();
    if (is8Bit()) return std::memcmp(a, text, size_t(len)) == 0;
    for (int32_t i = 0; i < len; i++)
        if (static_cast<const wchar16*>(a)[i] != uint8_t(text[i])) return false;
    return true;
}

bool String::equalsUTF16(const wchar16* chars, int32_t len) const {
    if (len != m_length) return false;
    const void* a = rawChars();
    if (!is8Bit()) return std::memcmp(a, chars, size_t(len) * 2) == 0;
    for (int32_t i = 0; i < len; i++)
        if (static_cast<const uint8_t*>(a)[i] != chars[i]) return false;
    return true;
}

// Compares a window of other, starting at start, against the whole of this string. The sign is
// that of other minus this: with this "abc" and other "xabd" from 1, 'd' - 'c' gives 1.
int32_t String::compareAt(const String* other, int32_t start, int32_t length) const {
    if (other == this && start == 0) return 0;
    if (start < 0) start = 0;
    if (start >= other->m_length) return -1;
    int32_t rest = other->m_length - start;
    // A length of zero or less, or one running past the end, means everything from start to the
    // end of other.
    int32_t window = (length <= 0 || length > rest) ? rest : length;
    int32_t n = std::min(window, m_length);
    const void* o = other->rawChars();
    const void* s = rawChars();
    for (int32_t i = 0; i < n; i++) {
        int32_t d = int32_t(unitAt(o, other->width(), start + i)) - int32_t(unitAt(s, width(), i));
        if (d) return d;
    }
    // All shared units matched, so the longer side counts as greater.
    if (window == m_length) return 0;
    return window > m_length ? 1 : -1;
}

// Returns the first match at or after start, or -1. An empty sub matches at once at start, clamped
// to the length.
int32_t String::indexOf(const String* sub, int32_t start) const {
    if (!sub) return -1;
    if (start < 0) start = 0;
    if (sub->m_length == 0) return std::min(start, m_length);
    // Added in 64 bits because start comes from the caller and may be close to the int32_t limit.
    if (int64_t(start) + sub->m_length > m_length) return -1;
    const void* s = rawChars();
    const void* t = sub->rawChars();
    wchar16 first = unitAt(t, sub->width(), 0);
    for (int32_t p = start; p + sub->m_length <= m_length; p++) {
        if (unitAt(s, width(), p) != first) continue;
        int32_t i = 1;
        while (i < sub->m_length && unitAt(s, width(), p + i) == unitAt(t, sub->width(), i)) i++;
        if (i == sub->m_length) return p;
    }
    return -1;
}

int32_t String::lastIndexOf(const String* sub, int32_t start) const {
    if (!sub || start < 0) return -1;
    if (sub->m_length == 0) return std::min(start, m_length);
    // The last position where sub still fits. It is negative when sub is longer than this string,
    // so the loop is skipped and -1 returned. For "aba" in "ababa" the search begins at 2 and
    // matches there.
    int32_t p = std::min(start, m_length - sub->m_length);
    const void* s = rawChars();
    const void* t = sub->rawChars();
    for (; p >= 0; p--) {
        int32_t i = 0;
        while (i < sub->m_length && unitAt(s, width(), p + i) == unitAt(t, sub->width(), i)) i++;
        if (i == sub->m_length) return p;
    }
    return -1;
}

// The whole match must lie inside [start, end), not merely begin there. An empty range gives -1
// even for empty text, as that test comes first.
int32_t String::indexOfLatin1(const char* text, int32_t len, int32_t start, int32_t end) const {
    if (!text) return -1;
    if (len < 0) len = checkedStrlen(text);
    start = std::max(start, 0);
    end = std::min(end, m_length);
    if (start >= end) return -1;
    if (len == 0) return start;
    const void* s = rawChars();
    for (int32_t p = start; p + len <= end; p++) {
        int32_t i = 0;
        while (i < len && unitAt(s, width(), p + i) == uint8_t(text[i])) i++;
        if (i == len) return p;
    }
    return -1;
}

int32_t String::indexOfCharCode(wchar16 c, int32_t start, int32_t end) const {
    start = std::max(start, 0);
    end = std::min(end, m_length);
    const void* s = rawChars();
    for (int32_t p = start; p < end; p++)
        if (unitAt(s, width(), p) == c) return p;
    return -1;
}

bool String::matchesLatin1(const char* text, int32_t len, int32_t pos) const {
    if (!text) return false;
    if (len < 0) len = checkedStrlen(text);
    if (pos < 0) pos = 0;
    // A position at or past the end fails even for empty text.
    if (pos >= m_length || int64_t(pos) + len > m_length) return false;
    const void* s = rawChars();
    for (int32_t i = 0; i < len; i++)
        if (unitAt(s, width(), pos + i) != uint8_t(text[i])) return false;
    return true;
}

// Upper-cases both sides one unit at a time, so the lengths must agree exactly; mappings that
// change the number of units play no part.
bool String::matchesLatin1IgnoreCase(const char* text, int32_t len, int32_t pos) const {
    if (!text) return false;
    if (len < 0) len = checkedStrlen(text);
    if (pos < 0) pos = 0;
    if (pos >= m_length || int64_t(pos) + len > m_length) return false;
    const void* s = rawChars();
    for (int32_t i = 0; i < len; i++)
        if (unicodeToUpper(unitAt(s, width(), pos + i)) != unicodeToUpper(uint8_t(text[i]))) return false;
    return true;
}

// Accepts only the canonical decimal form of 0 to 4294967294: "0" passes, while "007", "+1" and ""
// do not. The outcome is remembered in the flags, which is why this is not const.
bool String::parseIndex(uint32_t& out) {
    if (m_flags & kNotIndex) return false;
    // Either cached form will do, since the integers getIntAtom accepts are a subset of the valid
    // indexes.
    if (m_flags & (kIntCached | kIndexCached)) {
        out = uint32_t(m_extra.value);
        return true;
    }
    int32_t n = m_length;
    const void* s = rawChars();
    bool ok = n >= 1 && n <= 10 && !(n > 1 && unitAt(s, width(), 0) == '0');
    // Ten digits can reach 9999999999, which overflows 32 bits, so the value is gathered in 64.
    uint64_t v = 0;
    for (int32_t i = 0; ok && i < n; i++) {
        wchar16 c = unitAt(s, width(), i);
        if (c < '0' || c > '9') ok = false;
        else v = v * 10 + (c - '0');
    }
    if (!ok || v > 4294967294u) {
        // Text that is no index is no small integer either, so both negative answers are recorded.
        m_flags |= kNotInt | kNotIndex;
        return false;
    }
    // An index of 2^28 or more is outside the range getIntAtom accepts, so its answer is settled
    // here as well.
    if (v >= (1u << 28)) m_flags |= kNotInt;
    // A view keeps its master in m_extra, and writing a number there would destroy the pointer.
    // Views therefore parse again each time, though negative answers are still kept in the flags.
    if (!isDependent()) {
        m_extra.value = uintptr_t(v);
        m_flags |= kIndexCached;
    }
    out = uint32_t(v);
    return true;
}

// Returns the atom for canonical decimal text below 2^28, or 0 for anything else: "268435455"
// converts and "268435456" does not.
Atom String::getIntAtom() {
    if (m_flags & kNotInt) return 0;
    if (m_flags & kIntCached) return atomFromIntptr(int64_t(m_extra.value));
    int32_t n = m_length;
    const void* s = rawChars();
    bool ok = n >= 1 && n <= 10 && !(n > 1 && unitAt(s, width(), 0) == '0');
    uint64_t v = 0;
    for (int32_t i = 0; ok && i < n; i++) {
        wchar16 c = unitAt(s, width(), i);
        if (c < '0' || c > '9') ok = false;
        else v = v * 10 + (c - '0');
    }
    if (!ok || v >= (1u << 28)) {
        m_flags |= kNotInt;
        return 0;
    }
    if (!isDependent()) {
        m_extra.value = uintptr_t(v);
        // Replaces the index mark with the integer mark; parseIndex accepts either, so nothing is
        // lost.
        m_flags = (m_flags & ~kIndexCached) | kIntCached;
    }
    return atomFromIntptr(int64_t(v));
}

// Only tab, line feed, carriage return and space count. The empty string yields true.
bool String::isWhitespace() const {
    const void* s = rawChars();
    for (int32_t i = 0; i < m_length; i++) {
        wchar16 c = unitAt(s, width(), i);
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ') return false;
    }
    return true;
}

double String::toNumber() const {
    // The length is passed along because the characters need not be NUL-terminated, least of all
    // in a view.
    if (is8Bit()) return MathUtils::convertStringToNumber(reinterpret_cast<const char*>(chars8()), m_length);
    return MathUtils::convertStringToNumber(chars16(), m_length);
}

// Seven-bit text as its bytes, anything else unit by unit.
void String::print(TextWriter& writer) const { writer.writeString(this); }

// ---- building

String* String::concat(AvmCore* core, String* left, String* right) {
    // When one side is null or empty the other operand itself is returned, so the result may be an
    // existing string, or null.
    if (!left || left->m_length == 0) return right;
    if (!right || right->m_length == 0) return left;
    return appendChars(core, left, right, nullptr, right->m_length, right->width());
}

String* String::append(AvmCore* core, String* left, String* right) {
    // Returns left unchanged here, null included. An empty but non-null left goes on to
    // appendChars, unlike in concat.
    if (!right || right->m_length == 0) return left;
    if (!left) return right;
    return appendChars(core, left, right, nullptr, right->m_length, right->width());
}

// Appends either a string or raw units to left, which must not be null. When rightOrNull is given,
// its characters and width replace the chars and width arguments.
String* String::appendChars(AvmCore* core, String* left, const String* rightOrNull, const void* chars, int32_t count,
                            int32_t width) {
    if (count <= 0) return left;
    const void* src = rightOrNull ? rightOrNull->rawChars() : chars;
    if (rightOrNull) width = rightOrNull->width();
    if (left->m_length == 0 && count == 1) {
        wchar16 u = unitAt(src, width, 0);
        if (u <= 0x7F)
            if (String* c = core->cachedCharString(u)) return c;
    }
    if (int64_t(left->m_length) + count > kMaxLength) GCHeap::abortObjectTooLarge();
    GC* gc = core->getGC();
    String* owner = left->isDependent() ? left->m_extra.master : left;
    // Writing in place needs an owned buffer at least as wide as the new units. Static text cannot
    // be extended, and a narrow buffer cannot take wide units.
    if (width <= left->width() && owner->type() == kDynamic) {
        const int32_t w = owner->width();
        uint32_t capacity = gcSizeOf(owner->m_buffer.p) >> w;
        uint32_t spare = owner->charsLeft();
        // Units of the buffer already taken by the owner or by views that have grown past it.
        uint32_t used = capacity - spare;
        size_t leftOffset = left->isDependent() ? left->m_buffer.offset >> w : 0;
        // Left must end exactly where the used part ends. Say "abc" sits in a 32-unit buffer:
        // appending "de" fills units 3 and 4 and leaves 27 spare. Appending to the old "abc" again
        // finds used = 5, not 3, and copies, so "abcde" is not overwritten.
        bool room = left->isDependent() ? leftOffset + size_t(left->m_length) == used : used == uint32_t(left->m_length);
        if (room && spare >= uint32_t(count)) {
            char* dst = static_cast<char*>(const_cast<void*>(owner->m_buffer.p)) + (size_t(used) << w);
            copyUnits(dst, w, src, width, count);
            // The spare count lives on the owner, so every view of the buffer sees that these
            // units are taken. The owner's own length stays as it was.
            owner->setCharsLeft(spare - uint32_t(count));
            String* s = makeDependent(gc, owner, leftOffset << w, left->m_length + count);
            // The view inherits the owner's seven-bit mark, but the appended units were not
            // checked.
            s->m_flags &= ~kSevenBit;
            return s;
        }
    }
    int32_t n = left->m_length + count;
    int32_t newWidth = std::max(left->width(), width);
    // Short results get 32 units and longer ones double, so repeated appends copy rarely: 40 units
    // reserve 80. The slack is capped at 0x3FFFFF units, which fits the spare field.
    int64_t wanted = n < 32 ? 32 : 2 * int64_t(n);
    if (wanted > kMaxLength) GCHeap::abortObjectTooLarge();
    int32_t extra = int32_t(std::min<int64_t>(wanted - n, 0x3FFFFF));
    String* s = createDynamic(gc, nullptr, n, newWidth, false, extra);
    // Read again: the allocation may have collected a right string held by nothing else.
    if (rightOrNull) src = rightOrNull->rawChars();
    char* dst = static_cast<char*>(const_cast<void*>(s->m_buffer.p));
    copyUnits(dst, newWidth, left->rawChars(), left->width(), left->m_length);
    copyUnits(dst + (size_t(left->m_length) << newWidth), newWidth, src, width, count);
    return s;
}

// Clamps both ends and returns a view without copying characters. The full range returns this
// string itself, and an empty or reversed range the empty string.
String* String::substring(AvmCore* core, int32_t start, int32_t end) {
    start = std::clamp(start, 0, m_length);
    end = std::clamp(end, 0, m_length);
    if (start == 0 && end == m_length) return this;
    if (start >= end) return core->emptyString();
    if (end - start == 1) {
        wchar16 u = charAt(start);
        if (u <= 0x7F)
            if (String* c = core->cachedCharString(u)) return c;
    }
    // Always links to the root master, never to another view. Offsets are in bytes: a 16-bit view
    // at offset 6 cut at (2, 5) gives offset 6 + 4 = 10 and length 3.
    String* master = isDependent() ? m_extra.master : this;
    size_t offset = (isDependent() ? m_buffer.offset : 0) + (size_t(start) << width());
    return makeDependent(core->getGC(), master, offset, end - start);
}

// A negative start or count has the length added and is floored at 0. On "hello", substr(-3, 2)
// becomes start 2, count 2 and yields "ll".
String* String::substr(AvmCore* core, int32_t start, int32_t count) {
    if (start < 0) start = std::max(start + m_length, 0);
    if (count < 0) count = std::max(count + m_length, 0);
    start = std::min(start, m_length);
    count = std::min(count, m_length);
    return substring(core, start, int32_t(std::min<int64_t>(int64_t(start) + count, m_length)));
}

// Maps unit by unit, so the length is unchanged. When no unit changes, this string is returned in
// place of a copy.
String* String::changeCase(AvmCore* core, CaseMapping mapping) {
    if (m_length == 0) return this;
    int32_t w = width();
    // U+00FF has the capital U+0178, which does not fit in 8 bits, so an 8-bit string containing
    // it gets a 16-bit result.
    if (w == 0 && indexOfCharCode(0xFF, 0, m_length) >= 0) w = 1;
    String* s = createDynamic(core->getGC(), nullptr, m_length, w, false);
    void* dst = const_cast<void*>(s->m_buffer.p);
    const void* src = rawChars();
    bool changed = false;
    for (int32_t i = 0; i < m_length; i++) {
        wchar16 c = unitAt(src, width(), i);
        wchar16 m = mapping(c);
        changed |= m != c;
        if (w) static_cast<wchar16*>(dst)[i] = m;
        else static_cast<uint8_t*>(dst)[i] = uint8_t(m);
    }
    if (!changed) {
        // Not referenced from anywhere: hand both blocks back at once.
        delete s;
        return this;
    }
    return s;
}

// Turns a static string or a view into one that owns its buffer, keeping the object's identity.
// Called only for those two types, as an already owned buffer would not be freed here.
void String::makePrivateCopy() {
    GC* gc = GC::getGC(this);
    const int32_t w = width();
    void* buf = gc->alloc(size_t(m_length) << w, 0, kBufferPartition);
    // Must come before m_extra and the type bits are cleared, because rawChars needs both to find
    // a view's characters.
    std::memcpy(buf, rawChars(), size_t(m_length) << w);
    String* master = isDependent() ? m_extra.master : nullptr;
    m_extra.value = 0;
    // Clearing the type bits selects kDynamic, which is 0. The cached-number marks go because
    // m_extra was reset, while kNotInt and kNotIndex stay true of the unchanged text.
    m_flags &= ~(kTypeMask | kIntCached | kIndexCached);
    GC::writeBarrier(gc, this, &m_buffer.p, buf);
    setCharsLeft(std::min<uint32_t>((gcSizeOf(buf) >> w) - uint32_t(m_length), kCharsLeftMax));
    // Done last: dropping the reference may release the master, and its characters had to be
    // copied first.
    if (master) master->decrementRef();
}

void String::detachFromMaster() {
    if (!isDependent()) return;
    // 40 bytes at either width. A 50-unit 8-bit view of a 100-unit master is copied, since 50 <
    // 60, while a 70-unit view stays shared. This keeps a small slice from holding a much larger
    // buffer.
    int32_t slack = is8Bit() ? 40 : 20;
    if (m_length < m_extra.master->m_length - slack) makePrivateCopy();
}

// Call before the memory [start, start + length) goes away. A view is copied without looking at
// where its master's text lies; a static string only when its text begins inside the range.
// Dynamic strings already own their characters.
void String::makeDynamicIfIn(const void* start, size_t length) {
    if (isDependent()) {
        makePrivateCopy();
        return;
    }
    if (isStatic()) {
        uintptr_t p = reinterpret_cast<uintptr_t>(m_buffer.p);
        uintptr_t s = reinterpret_cast<uintptr_t>(start);
        if (p >= s && p < s + length) makePrivateCopy();
    }
}

// ---- conversion holders

static const char kEmptyText[1] = {0};

StringUTF8Buffer::StringUTF8Buffer(const String* s) : m_data(const_cast<char*>(kEmptyText)), m_length(0), m_gc(nullptr) {
    // Null and empty strings keep the shared empty text, and m_gc stays null so that the
    // destructor does not free it.
    if (!s || s->length() == 0) return;
    GC* gc = GC::getGC(s);
    const int32_t n = s->length();
    // The characters are read only after the allocation: it may collect, and a string
    // that nothing else holds is kept alive by its use here, not by a pointer to its
    // characters (its destructor frees them).
    if (s->is8Bit()) {
        int32_t high = 0;
        if (!s->isSevenBit()) {
            const uint8_t* p = s->chars8();
            for (int32_t i = 0; i < n; i++) high += p[i] >= 0x80;
            // The scan proved the text to be ASCII, so the mark is stored on the string and later
            // conversions skip the scan.
            if (!high) const_cast<String*>(s)->m_flags |= String::kSevenBit;
        }
        // Each unit from 0x80 to 0xFF takes two bytes in UTF-8, so every one adds a byte: 0xE9
        // becomes C3 A9.
        m_length = n + high;
        m_data = static_cast<char*>(gc->alloc(size_t(m_length) + 1, 0, String::kBufferPartition));
        const uint8_t* p = s->chars8();
        if (!high) {
            std::memcpy(m_data, p, size_t(n));
        } else {
            char* d = m_data;
            for (int32_t i = 0; i < n; i++) {
                uint8_t b = p[i];
                if (b < 0x80) {
                    *d++ = char(b);
                } else {
                    *d++ = char(0xC0 | (b >> 6));
                    *d++ = char(0x80 | (b & 0x3F));
                }
            }
        }
    } else {
        const wchar16* p = s->chars16();
        // This sizing pass must sort units exactly as the writing pass below does, because the
        // buffer is allocated to fit the total.
        int64_t bytes = 0;
        for (int32_t i = 0; i < n; i++) {
            wchar16 c = p[i];
            if (c < 0x80) bytes += 1;
            else if (c < 0x800) bytes += 2;
            else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                bytes += 4;
                i++;
            } else bytes += 3;
        }
        // Refuses a total equal to the limit too, so that m_length + 1 for the terminator still
        // fits.
        if (bytes >= String::kMaxLength) GCHeap::abortObjectTooLarge();
        m_length = int32_t(bytes);
        m_data = static_cast<char*>(gc->alloc(size_t(m_length) + 1, 0, String::kBufferPartition));
        p = s->chars16();
        char* d = m_data;
        for (int32_t i = 0; i < n; i++) {
            uint32_t c = p[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
                i++;
                *d++ = char(0xF0 | (c >> 18));
                *d++ = char(0x80 | ((c >> 12) & 0x3F));
                *d++ = char(0x80 | ((c >> 6) & 0x3F));
                *d++ = char(0x80 | (c & 0x3F));
                continue;
            }
            // An unpaired surrogate has no valid UTF-8 form, so U+FFFD is written. It takes three
            // bytes, the size the first pass counted.
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            if (c < 0x80) {
                *d++ = char(c);
            } else if (c < 0x800) {
                *d++ = char(0xC0 | (c >> 6));
                *d++ = char(0x80 | (c & 0x3F));
            } else {
                *d++ = char(0xE0 | (c >> 12));
                *d++ = char(0x80 | ((c >> 6) & 0x3F));
                *d++ = char(0x80 | (c & 0x3F));
            }
        }
    }
    m_data[m_length] = 0;
    m_gc = gc;
}

StringUTF8Buffer::~StringUTF8Buffer() {
    if (m_gc) m_gc->free(m_data);
}

static const wchar16 kEmptyUnits[1] = {0};

StringUTF16Buffer::StringUTF16Buffer(const String* s)
    : m_data(const_cast<wchar16*>(kEmptyUnits)), m_length(0), m_gc(nullptr) {
    if (!s || s->length() == 0) return;
    const int32_t n = s->length();
    // Counts the terminator and works in 64 bits, since doubling the length could overflow 32.
    if ((int64_t(n) + 1) * 2 > int64_t(UINT32_MAX)) GCHeap::abortObjectTooLarge();
    m_gc = GC::getGC(s);
    m_data = static_cast<wchar16*>(m_gc->alloc((size_t(n) + 1) * 2, 0, String::kBufferPartition));
    if (s->is8Bit()) copyUnits(m_data, 1, s->chars8(), 0, n);
    else std::memcpy(m_data, s->chars16(), size_t(n) * 2);
    m_data[n] = 0;
    m_length = n;
}

StringUTF16Buffer::~StringUTF16Buffer() {
    if (m_gc) m_gc->free(m_data);
}

IndexableUTF8Buffer::IndexableUTF8Buffer(const String* s) : StringUTF8Buffer(s) {
    // A unit outside ASCII adds at least one extra byte, so equal lengths mean each unit is one
    // byte and indexes equal offsets. Null is tested first because s->length() would dereference
    // it.
    m_ascii = !s || m_length == s->length();
}

// Trusts the lead byte alone. Text written by StringUTF8Buffer has sequences of at most four
// bytes.
static int32_t sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC0) return 1;  // a stray continuation byte counts alone
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    return 6;
}

// Walks forward from the cached position, so rising indexes cost one pass in total. For a, U+00E9,
// U+1F600, b the offsets are 0, 1, 3 and 7; index 2 gives 3, and index 3, inside the pair, gives
// 7.
int32_t IndexableUTF8Buffer::toUtf8Index(int32_t i) {
    if (i <= 0 || i >= m_length || m_ascii) return i;
    // The walk cannot go backwards, so an earlier index starts again from the beginning.
    if (i < m_cachedIndex) {
        m_cachedIndex = 0;
        m_cachedOffset = 0;
    }
    int32_t index = m_cachedIndex, offset = m_cachedOffset;
    // A four-byte sequence is a surrogate pair: two indexes. An index between its
    // halves maps past the pair, the first place a match can start.
    while (index < i && offset < m_length) {
        const int32_t n = sequenceLength(uint8_t(m_data[offset]));
        offset += n;
        index += n >= 4 ? 2 : 1;
    }
    offset = std::min(offset, m_length);
    m_cachedIndex = index;
    m_cachedOffset = offset;
    return offset;
}

// The reverse of toUtf8Index, sharing its cached position. An offset inside a sequence yields the
// index after it: in the text a, U+00E9, offset 2 gives index 2.
int32_t IndexableUTF8Buffer::toIndex(int32_t byteOffset) {
    if (byteOffset <= 0 || m_ascii) return byteOffset;
    if (byteOffset >= m_length) byteOffset = m_length;
    if (byteOffset < m_cachedOffset) {
        m_cachedIndex = 0;
        m_cachedOffset = 0;
    }
    int32_t index = m_cachedIndex, offset = m_cachedOffset;
    while (offset < byteOffset) {
        const int32_t n = sequenceLength(uint8_t(m_data[offset]));
        offset += n;
        index += n >= 4 ? 2 : 1;
    }
    // Index and offset are stored together, and they always mark a sequence boundary, which the
    // next walk in either direction relies on.
    m_cachedIndex = index;
    m_cachedOffset = offset;
    return index;
}

}  // namespace corvex
