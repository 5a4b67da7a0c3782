// The virtual machine's immutable string: UTF-16 code units stored 8 or 16 bits
// wide, owning a buffer, wrapping constant text, or viewing another string's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/RCObject.h"
#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class TextWriter;
typedef uint16_t wchar16;

class String : public RCObject {
public:
    // The values double as shift counts: units << width is the size in bytes. kAuto is only a
    // request to the creation functions and is not stored.
    enum Width : int32_t { kAuto = -1, k8 = 0, k16 = 1 };
    // kDynamic owns its buffer, kStatic points at text owned elsewhere, and kDependent reads
    // through a master. makePrivateCopy relies on kDynamic being 0.
    enum Type : uint32_t { kDynamic = 0, kStatic = 1, kDependent = 2 };
    // Layout of m_flags: width in bit 0, type in bits 1 and 2, single marks in bits 3 to 8, and
    // the spare-unit count in the 23 bits from 9 up. A new mark would have to move kCharsLeftShift
    // and shrink kCharsLeftMax.
    enum : uint32_t {
        kWidthMask = 0x1,
        kTypeShift = 1,
        kTypeMask = 0x6,
        // When set, every unit is below 0x80. When clear, nothing is known, so ASCII text may lack
        // it.
        kSevenBit = 0x8,
        kInterned = 0x10,
        // These two record that a parse has failed, so it is not repeated; the two after them say
        // m_extra.value holds the parsed number.
        kNotInt = 0x20,
        kNotIndex = 0x40,
        kIntCached = 0x80,
        kIndexCached = 0x100,
        kCharsLeftShift = 9,
        kCharsLeftMax = 0x7FFFFF,
    };
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::RefCounted |
                                            GCAllocFlags::ExactlyTraced;
    static constexpr int kBufferPartition = 2;
    static constexpr int32_t kMaxLength = 0x7FFFFFFF;

    // ---- creation
    static String* createLatin1(AvmCore* core, const char* text, int32_t len = -1, int32_t width = kAuto,
                                bool staticData = false);
    static String* createUTF16(AvmCore* core, const wchar16* chars, int32_t len = -1, int32_t width = kAuto,
                               bool staticData = false, bool strict = false);
    static String* createUTF8(AvmCore* core, const char* utf8, int32_t len = -1, int32_t width = kAuto,
                              bool staticData = false, bool strict = false);
    // The extra units are spare room that appendChars can later fill without copying.
    static String* createDynamic(GC* gc, const void* chars, int32_t len, int32_t width, bool sevenBit,
                                 int32_t extraChars = 0);
    // A string over text that outlives it (constant text), not copied.
    static String* createStatic(GC* gc, const void* chars, int32_t len, int32_t width, bool sevenBit);
    String* cloneInto(AvmCore* core) const;

    // ---- reading
    int32_t length() const { return m_length; }
    // Where compiled code reads the length: it never changes once the string is made.
    static size_t lengthOffset();
    bool is8Bit() const { return (m_flags & kWidthMask) == 0; }
    int32_t width() const { return int32_t(m_flags & kWidthMask); }
    Type type() const { return Type((m_flags & kTypeMask) >> kTypeShift); }
    bool isInterned() const { return m_flags & kInterned; }
    bool isSevenBit() const { return m_flags & kSevenBit; }
    bool isDependent() const { return type() == kDependent; }
    bool isStatic() const { return type() == kStatic; }
    uint32_t flags() const { return m_flags; }
    void setInterned() { m_flags |= kInterned; }
    String* getMaster() const { return isDependent() ? m_extra.master : nullptr; }
    // Meaningful on the string that owns the buffer; a view's own count is 0, and appendChars asks
    // the master.
    uint32_t charsLeft() const { return m_flags >> kCharsLeftShift; }
    // First code unit, reading a dependent string through its master.
    const uint8_t* chars8() const;
    // Use the accessor that matches is8Bit(); neither converts, so the wrong one misreads the
    // buffer.
    const wchar16* chars16() const;
    // The index is not checked and must lie in 0 to length() - 1.
    wchar16 charAt(int32_t i) const { return is8Bit() ? chars8()[i] : chars16()[i]; }

    int32_t hashCode() const;
    static int32_t hashLatin1(const char* text, int32_t len);
    static int32_t hashUTF16(const wchar16* text, int32_t len);
    static int32_t hashUInt(uint32_t v);

    bool equals(const String* other) const;
    bool equalsLatin1(const char* text, int32_t len = -1) const;
    bool equalsUTF16(const wchar16* chars, int32_t len) const;
    int32_t compareAt(const String* other, int32_t start, int32_t length) const;

    int32_t indexOf(const String* sub, int32_t start = 0) const;
    int32_t lastIndexOf(const String* sub, int32_t start = 0x7FFFFFFF) const;
    int32_t indexOfLatin1(const char* text, int32_t len, int32_t start, int32_t end) const;
    int32_t indexOfCharCode(wchar16 c, int32_t start, int32_t end) const;
    bool matchesLatin1(const char* text, int32_t len, int32_t pos) const;
    bool matchesLatin1IgnoreCase(const char* text, int32_t len, int32_t pos) const;

    bool parseIndex(uint32_t& out);
    Atom getIntAtom();
    bool isWhitespace() const;
    double toNumber() const;
    void print(TextWriter& writer) const;

    // ---- building
    static String* concat(AvmCore* core, String* left, String* right);
    static String* append(AvmCore* core, String* left, String* right);
    static String* appendChars(AvmCore* core, String* left, const String* rightOrNull, const void* chars,
                               int32_t count, int32_t width);
    String* substring(AvmCore* core, int32_t start, int32_t end);
    String* substr(AvmCore* core, int32_t start, int32_t count);
    // Maps one unit to one unit, so a mapping cannot lengthen or shorten the text.
    typedef uint16_t (*CaseMapping)(uint32_t);
    String* changeCase(AvmCore* core, CaseMapping mapping);
    void makeDynamicIfIn(const void* start, size_t length);
    void detachFromMaster();

    // ---- virtual operations
    ~String() override;
    bool gcTrace(GC* gc, size_t cursor) override;
    // Puts the type tag into the address itself, which works only while the tag's bits are zero in
    // an object address.
    virtual Atom toAtom() const { return Atom(reinterpret_cast<uintptr_t>(this)) | kStringType; }
    virtual size_t bytesUsed() const;
    virtual void hook() {}

private:
    // Lets the holder record kSevenBit on a string it has scanned and use the buffer partition.
    friend class StringUTF8Buffer;
    String(const void* buffer, Type type, int32_t length, uint32_t widthAndSevenBit);
    String(String* master, size_t byteOffset, int32_t length);
    static String* allocate(GC* gc, const void* buffer, Type type, int32_t length, uint32_t widthAndSevenBit);
    static String* makeDependent(GC* gc, String* master, size_t byteOffset, int32_t length);
    const void* rawChars() const;
    void makePrivateCopy();
    // n must not exceed kCharsLeftMax, or its top bits are lost in the shift. The lower nine flag
    // bits are kept.
    void setCharsLeft(uint32_t n) { m_flags = (m_flags & ((1u << kCharsLeftShift) - 1)) | (n << kCharsLeftShift); }

    // The type decides which member is live: p for dynamic and static strings, offset in bytes
    // into the master's buffer for dependent ones.
    union {
        const void* p;
        uintptr_t offset;
    } m_buffer;
    // Holds the master for a dependent string, otherwise the number cached by parseIndex or
    // getIntAtom. Check the type before touching either.
    union {
        String* master;
        uintptr_t value;
    } m_extra;
    int32_t m_length;
    uint32_t m_flags;
};

// Strict NUL-terminated length; a text longer than the string limit is the
// implementation-limit abort.
int32_t checkedStrlen(const char* text);
// The same for NUL-terminated 16-bit text (0 for a null pointer).
int32_t checkedUnitCount(const wchar16* text);

// Null-safe equality: null equals only null.
bool String_equals(const String* a, const String* b);

// A NUL-terminated UTF-8 copy of a string, freed with the holder.
class StringUTF8Buffer {
public:
    explicit StringUTF8Buffer(const String* s);
    ~StringUTF8Buffer();
    // Not copyable, since two holders would free the same block.
    StringUTF8Buffer(const StringUTF8Buffer&) = delete;
    StringUTF8Buffer& operator=(const StringUTF8Buffer&) = delete;
    const char* c_str() const { return m_data; }
    int32_t length() const { return m_length; }

protected:
    // Points at a shared constant until a buffer is allocated, so write through it only when m_gc
    // is set.
    char* m_data;
    int32_t m_length;
    // Null means m_data was not allocated and must not be freed.
    GC* m_gc;
};

// A NUL-terminated UTF-16 copy of a string, freed with the holder.
class StringUTF16Buffer {
public:
    explicit StringUTF16Buffer(const String* s);
    ~StringUTF16Buffer();
    StringUTF16Buffer(const StringUTF16Buffer&) = delete;
    StringUTF16Buffer& operator=(const StringUTF16Buffer&) = delete;
    const wchar16* c_str() const { return m_data; }
    int32_t length() const { return m_length; }

private:
    wchar16* m_data;
    int32_t m_length;
    // Set only when m_data was allocated, which tells the destructor whether to free it.
    GC* m_gc;
};

// A UTF-8 copy that converts between code-unit indexes and byte offsets with a
// cached position.
class IndexableUTF8Buffer : public StringUTF8Buffer {
public:
    explicit IndexableUTF8Buffer(const String* s);
    int32_t toUtf8Index(int32_t i);
    int32_t toIndex(int32_t byteOffset);

private:
    // This index and the offset below describe one position and must change together. Both
    // conversion methods move it, so they are not const.
    int32_t m_cachedIndex = 0;
    int32_t m_cachedOffset = 0;
    // True when each unit is one byte, which lets both conversions return their argument as it is.
    bool m_ascii;
};

}  // namespace corvex
