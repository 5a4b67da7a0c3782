/*
 * Turns values of the virtual machine into UTF-8 text and sends it to a stream or a StringBuilder.
 * The typed write methods reduce their value to bytes, or let the object print itself back into
 * this writer, and the bytes leave through the two overloads of write. These prefer the stream
 * when both sinks are set and drop the text when neither is. StringBuilder collects the bytes in a
 * block it owns, and toString makes a String from them.
 */
#include "vm/core/TextWriter.h"

#include <cstring>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "core/MathUtils.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Traits.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/VerboseMethodFilter.h"

namespace corvex {

// ---- StringBuilder

StringBuilder::StringBuilder(GC* gc) : m_gc(gc) {}

StringBuilder::~StringBuilder() {
    if (m_data) m_gc->free(m_data);
    m_data = nullptr;
    m_gc = nullptr;
    m_length = 0;
}

void StringBuilder::append(const char* text) { append(text, std::strlen(text)); }

void StringBuilder::append(const char* text, size_t n) {
    // want is the length after the append, without the closing zero. It is computed in 64 bits so
    // that the limit check sees the true sum.
    uint64_t want = uint64_t(m_length) + n;
    if (want >= uint64_t(String::kMaxLength)) GCHeap::abortObjectTooLarge();
    // A block is replaced before it is full: with 10 bytes held and 5 added, want is 15, so a
    // block of 25 bytes or fewer gives way to a request for 52. A block that is kept is larger
    // than want, which leaves room for the closing zero.
    if (!m_data || want + uint64_t(m_length) >= gcSizeOf(m_data)) {
        uint64_t bytes = 2 * (want + uint64_t(m_length)) + 2;
        // When doubling would reach 2 GB, the request falls back to exactly the text and its
        // closing zero.
        if (bytes >= (uint64_t(1) << 31)) bytes = want + 1;
        char* fresh = static_cast<char*>(m_gc->alloc(size_t(bytes), 0, 2));
        if (m_data) {
            std::memcpy(fresh, m_data, size_t(m_length));
            // The old block goes before the new text is copied in, so text must not point into
            // this builder's own block.
            m_gc->free(m_data);
        }
        // The builder may itself sit inside a collected object.
        if (m_gc->isPointerToGCPage(this)) {
            if (const void* container = m_gc->findBeginning(this)) {
                // A builder inside a collected object stores the new block through the write
                // barrier, so that the collector learns of the reference. A builder elsewhere,
                // such as on the stack, needs only the plain store.
                GC::writeBarrier(m_gc, container, &m_data, fresh);
            } else {
                m_data = fresh;
            }
        } else {
            m_data = fresh;
        }
    }
    std::memcpy(m_data + m_length, text, n);
    m_length = int32_t(want);
    m_data[m_length] = 0;
}

String* StringBuilder::toString(AvmCore* core) const {
    return String::createUTF8(core, c_str(), m_length);
}

// ---- TextWriter

TextWriter& TextWriter::write(const char* text) {
    if (m_stream) m_stream->write(text);
    else if (m_builder) m_builder->append(text);
    return *this;
}

TextWriter& TextWriter::write(const char* text, size_t length) {
    if (m_stream) m_stream->write(text, length);
    else if (m_builder) m_builder->append(text, length);
    return *this;
}

TextWriter& TextWriter::writeChar(char c) {
    // A zero character writes nothing, so it never puts a terminator in the middle of the text.
    if (c) write(&c, 1);
    return *this;
}

TextWriter& TextWriter::writeCodePoint(uint32_t unit) {
    // Each UTF-16 unit is encoded alone, in at most three bytes. The halves of a surrogate pair
    // are not joined: D83D DE00 comes out as ED A0 BD ED B8 80, not as one four-byte sequence.
    unit &= 0xFFFF;
    char b[3];
    if (unit == 0) return *this;
    if (unit < 0x80) {
        b[0] = char(unit);
        return write(b, 1);
    }
    if (unit < 0x800) {
        // The lead byte takes the bits above the low six: 0xE9 gives C3 A9.
        b[0] = char(0xC0 | (unit >> 6));
        b[1] = char(0x80 | (unit & 0x3F));
        return write(b, 2);
    }
    b[0] = char(0xE0 | (unit >> 12));
    b[1] = char(0x80 | ((unit >> 6) & 0x3F));
    b[2] = char(0x80 | (unit & 0x3F));
    return write(b, 3);
}

TextWriter& TextWriter::writeUTF16(const uint16_t* units, size_t count) {
    for (size_t i = 0; i < count; i++) writeCodePoint(units[i]);
    return *this;
}

TextWriter& TextWriter::writeInt(int32_t v) { return writeInt64(v); }
TextWriter& TextWriter::writeUInt(uint32_t v) { return writeUInt64(v); }

TextWriter& TextWriter::writeInt64(int64_t v) {
    if (v == 0 || v == 1) return write(v ? "1" : "0");
    char buf[MathUtils::kIntegerBufferSize];
    int32_t n = MathUtils::convertIntegerToString(v, 10, false, buf);
    return write(buf, size_t(n));
}

TextWriter& TextWriter::writeUInt64(uint64_t v) {
    if (v == 0 || v == 1) return write(v ? "1" : "0");
    char buf[MathUtils::kIntegerBufferSize];
    int32_t n = MathUtils::convertIntegerToString(int64_t(v), 10, true, buf);
    return write(buf, size_t(n));
}

TextWriter& TextWriter::writeBool(bool b) { return write(b ? "true" : "false"); }

TextWriter& TextWriter::writeHex(uint64_t v) {
    char buf[MathUtils::kIntegerBufferSize];
    int32_t n = MathUtils::convertIntegerToString(int64_t(v), 16, true, buf);
    return write(buf, size_t(n));
}

static char hexDigit(uint32_t nibble) { return char(nibble < 10 ? '0' + nibble : 'A' + nibble - 10); }

TextWriter& TextWriter::writeHexByte(uint8_t v) {
    writeChar(hexDigit(v >> 4));
    return writeChar(hexDigit(v & 15));
}

TextWriter& TextWriter::writeHexWord(uint16_t v) {
    writeHexByte(uint8_t(v >> 8));
    return writeHexByte(uint8_t(v));
}

TextWriter& TextWriter::writeHex64(uint64_t v) {
    // Goes from the highest byte down and keeps leading zeros, so the result has 16 digits: 0x1F
    // gives "000000000000001F". writeHex leaves the width to the conversion.
    for (int shift = 56; shift >= 0; shift -= 8) writeHexByte(uint8_t(v >> shift));
    return *this;
}

TextWriter& TextWriter::writeDouble(double d) {
    char buf[MathUtils::kDoubleBufferSize];
    int32_t n = MathUtils::convertDoubleToString(d, MathUtils::kModeNormal, 15, buf);
    // A conversion that yields no characters is written as "(null)", the same text writeString
    // uses for a null string.
    if (n <= 0) return write("(null)");
    return write(buf, size_t(n));
}

TextWriter& TextWriter::writeString(const String* s) {
    if (!s) return write("(null)");
    if (s->is8Bit()) {
        const uint8_t* p = s->chars8();
        // Seven-bit text is already UTF-8 and goes out in one piece. Other 8-bit text is encoded
        // unit by unit, because characters from 0x80 up take two bytes.
        if (s->isSevenBit()) return write(reinterpret_cast<const char*>(p), size_t(s->length()));
        for (int32_t i = 0; i < s->length(); i++) writeCodePoint(p[i]);
        return *this;
    }
    return writeUTF16(s->chars16(), size_t(s->length()));
}

TextWriter& TextWriter::writeNamespace(const Namespace* ns) {
    if (!ns) return write("null");
    ns->print(*this);
    return *this;
}

TextWriter& TextWriter::writeObject(ScriptObject* o) {
    if (!o) return write("null");
    o->print(*this);
    return *this;
}

TextWriter& TextWriter::writeTraits(const Traits* t) {
    if (!t) return write("*");
    t->print(*this, false);
    return *this;
}

TextWriter& TextWriter::writeNamespaceSet(const NamespaceSet* set) {
    if (!set) return write("null");
    set->print(*this);
    return *this;
}

TextWriter& TextWriter::writeMethod(const MethodInfo* m) {
    if (!m) return write("null");
    m->print(*this);
    return *this;
}

TextWriter& TextWriter::writeMultiname(const Multiname& m) {
    m.print(*this, 0);
    return *this;
}

TextWriter& TextWriter::writeRule(const MethodRule* rule) {
    if (!rule) return write("null");
    rule->print(*this);
    return *this;
}

TextWriter& TextWriter::writeAtom(Atom a) {
    if (isNull(a)) return write("null");
    switch (atomKind(a)) {
        case kEmptyTag:
            return *this;
        case kObjectType:
            return writeObject(static_cast<ScriptObject*>(atomPtr(a)));
        case kNamespaceType:
            return writeNamespace(static_cast<Namespace*>(atomPtr(a)));
        case kStringType:
            // The quotes tell the string "undefined" from the undefined value; quotes inside the
            // string are not escaped.
            writeChar('"');
            writeString(static_cast<String*>(atomPtr(a)));
            return writeChar('"');
        case kSpecialType:
            return write("undefined");
        case kBooleanType:
            // The boolean's value sits above the three tag bits.
            return writeBool(a >> 3);
        case kIntptrType:
            return writeInt64(atomGetIntptr(a));
        default:
            // Any kind not listed above is read as a double.
            return writeDouble(atomGetDouble(a));
    }
}

TextWriter& TextWriter::formatMessage(const char* format, const String* first, const String* second,
                                      const String* third) {
    const String* args[3] = {first, second, third};
    return formatMessage(format, args, 3, false);
}

TextWriter& TextWriter::formatMessage(const char* format, const String* const* args, int32_t count,
                                      bool keepTrailingPercent) {
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            write(p, 1);
            continue;
        }
        // With nothing after the percent sign the loop has to end here, since skipping a
        // placeholder character would step past the terminator. "50%" gives "50%" or "50",
        // depending on keepTrailingPercent.
        if (!p[1]) {
            if (keepTrailingPercent) writeChar('%');
            break;
        }
        int32_t n = p[1] - '1';
        // "%1" to "%8" pick args[0] to args[7], so "%2 of %1" with "a" and "b" gives "b of a". A
        // null argument, one beyond count or any other character after the percent sign writes
        // nothing, but is still skipped; "%%" therefore leaves no percent sign.
        if (n >= 0 && n < 8 && n < count && args[n]) writeString(args[n]);
        p++;
        // A dropped character is a whole one: its UTF-8 continuation bytes go with it.
        while ((static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) p++;
    }
    return *this;
}

}  // namespace corvex
