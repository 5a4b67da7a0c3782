/*
 * Reads JSON by recursive descent with one token of lookahead. next() scans a token into m_token,
 * leaving a string in m_value or a number's range in m_start and m_end. parseValue() turns that
 * token into a value, calling parseArray() and parseObject() for brackets, and these call it back
 * for what they hold. All three are entered on the first token of their construct and leave on the
 * token after it, where the caller looks for a comma, a closing bracket or the end. Malformed
 * input ends in fail(), which does not return.
 */
#include "vm/builtins/JSONParser.h"

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/JSONClass.h"
#include "core/MathUtils.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"

namespace corvex {
namespace {

constexpr int32_t kSyntaxErrorClass = 23;

// Token codes: 0 is the end of the text; punctuation is its own character.
enum Token : int32_t { kEnd = 0, kString = '"', kNumber = '0', kTrue = 't', kFalse = 'f', kNull = 'n' };

// The value of a hex digit in either case, or -1, which escape() turns into a syntax error.
int32_t hexValue(uint32_t c) {
    if (c >= '0' && c <= '9') return int32_t(c - '0');
    if (c >= 'a' && c <= 'f') return int32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
    return -1;
}

// C is the code unit type of the text (8 or 16 bits). Nothing here owns a resource, so
// errors may leave by the virtual machine's long jump at any point.
template <class C>
class Parser {
public:
    Parser(Toplevel* toplevel, String* text, const C* units)
        : m_toplevel(toplevel), m_core(toplevel->core()), m_text(text), m_units(units), m_length(text->length()) {}

    Atom parseAll() {
        // Loads the token parseValue() expects. Empty or blank text leaves kEnd there, which
        // parseValue() refuses; a value followed by anything more, as in 1 2, is refused below.
        next();
        Atom value = parseValue();
        if (m_token != kEnd) fail();
        return value;
    }

private:
    [[noreturn]] void fail() { m_toplevel->throwErrorOfClass(kSyntaxErrorClass, JSONClass::kInvalidInput); }

    bool atEnd() const { return m_pos >= m_length; }
    uint32_t unit(int32_t i) const { return uint32_t(m_units[i]); }

    // The word at the position, which starts with its first letter.
    void word(const char* text, int32_t len, Token token) {
        // The length is tested before any letter is read. What follows the word is not looked at
        // here: truex ends its token after true, and the x fails in the following next().
        if (m_length - m_pos < len) fail();
        for (int32_t i = 1; i < len; i++)
            if (unit(m_pos + i) != uint32_t(uint8_t(text[i]))) fail();
        m_pos += len;
        m_token = token;
    }

    void next() {
        // Set first, so that running out of text, at once or after blanks, reports the end.
        m_token = kEnd;
        while (!atEnd()) {
            const uint32_t c = unit(m_pos);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                m_pos++;
                continue;
            }
            switch (c) {
                case '"':
                    scanString();
                    return;
                case '{':
                case '}':
                case '[':
                case ']':
                case ',':
                case ':':
                    m_token = int32_t(c);
                    m_pos++;
                    return;
                case '-':
                case '.':
                case '0':
                case '1':
                case '2':
                case '3':
                case '4':
                case '5':
                case '6':
                case '7':
                case '8':
                case '9':
                    scanNumber();
                    return;
                case 't':
                    word("true", 4, kTrue);
                    return;
                case 'f':
                    word("false", 5, kFalse);
                    return;
                case 'n':
                    word("null", 4, kNull);
                    return;
                default:
                    fail();
            }
        }
    }

    bool digitAt(int32_t i) const { return i < m_length && unit(i) >= '0' && unit(i) <= '9'; }
    void digits() {
        if (!digitAt(m_pos)) fail();
        while (digitAt(m_pos)) m_pos++;
    }

    void scanNumber() {
        m_start = m_pos;
        // A minus sign alone, a leading point as in .5, and the texts 1. and 1e all fail, because
        // digits() demands at least one digit at each of its calls.
        if (unit(m_pos) == '-') m_pos++;
        digits();
        if (!atEnd() && unit(m_pos) == '.') {
            m_pos++;
            digits();
        }
        if (!atEnd() && (unit(m_pos) == 'e' || unit(m_pos) == 'E')) {
            m_pos++;
            if (!atEnd() && (unit(m_pos) == '+' || unit(m_pos) == '-')) m_pos++;
            digits();
        }
        // Only the range is kept; numberValue() must convert it before a later number token
        // overwrites it.
        m_end = m_pos;
        m_token = kNumber;
    }

    // The unit an escape at i (just after the backslash) stands for; advances i past it.
    uint32_t escape(int32_t& i) {
        if (i >= m_length) fail();
        const uint32_t c = unit(i++);
        switch (c) {
            case '"':
            case '/':
            case '\\':
                return c;
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            case 'u': {
                if (m_length - i < 4) fail();
                // Four digits, the high one first: for 0041 v goes 0, 0, 4, 0x41. A surrogate pair
                // is written as two escapes and comes out as two units, one per call.
                uint32_t v = 0;
                for (int32_t k = 0; k < 4; k++) {
                    const int32_t h = hexValue(unit(i++));
                    if (h < 0) fail();
                    v = v << 4 | uint32_t(h);
                }
                return v;
            }
            default:
                fail();
        }
    }

    // Checks the string token and measures its value first, so that the value is made
    // in one allocation (or is a plain substring when there is no escape).
    void scanString() {
        const int32_t start = m_pos + 1;
        int32_t i = start;
        int32_t units = 0;
        bool escaped = false;
        uint32_t widest = 0;
        for (;;) {
            if (i >= m_length) fail();
            uint32_t c = unit(i);
            // Raw control characters are refused, yet an escape may still yield one, since this
            // test sees the text's unit and not the decoded one.
            if (c < 0x20) fail();
            // Tested on the raw unit, before escapes are decoded, so an escaped quote does not end
            // the string.
            if (c == '"') break;
            if (c == '\\') {
                i++;
                c = escape(i);
                escaped = true;
            } else {
                i++;
            }
            if (c > widest) widest = c;
            units++;
        }
        m_pos = i + 1;
        m_token = kString;
        if (!escaped) {
            m_value = m_text->substring(m_core, start, i);
            return;
        }
        const int32_t width = widest > 0xFF ? String::k16 : String::k8;
        String* s = String::createDynamic(m_core->getGC(), nullptr, units, width, widest < 0x80);
        void* out = width == String::k16 ? static_cast<void*>(const_cast<wchar16*>(s->chars16()))
                                         : static_cast<void*>(const_cast<uint8_t*>(s->chars8()));
        int32_t o = 0;
        // The second pass decodes the same units again and stops at the closing quote at i. It
        // must store exactly as many units as were counted, since the string was allocated for
        // that number.
        for (int32_t j = start; j < i;) {
            uint32_t c = unit(j);
            if (c == '\\') {
                j++;
                c = escape(j);
            } else {
                j++;
            }
            if (width == String::k16) static_cast<wchar16*>(out)[o++] = wchar16(c);
            else static_cast<uint8_t*>(out)[o++] = uint8_t(c);
        }
        m_value = s;
    }

    Atom numberValue() {
        const double d = MathUtils::convertStringToNumber(numberText(), m_end - m_start);
        return m_core->doubleToAtom(d);
    }
    const auto* numberText() const {
        if constexpr (sizeof(C) == 1) return reinterpret_cast<const char*>(m_units + m_start);
        else return reinterpret_cast<const uint16_t*>(m_units + m_start);
    }

    Atom parseValue() {
        // Every nesting level passes through here, so this one check bounds the recursion through
        // parseArray() and parseObject().
        m_core->stackCheck(m_toplevel);
        Atom value;
        switch (m_token) {
            case kString:
                value = m_value->toAtom();
                break;
            case kNumber:
                value = numberValue();
                break;
            case kTrue:
                value = trueAtom;
                break;
            case kFalse:
                value = falseAtom;
                break;
            case kNull:
                value = nullObjectAtom;
                break;
            case '[':
                return parseArray();
            case '{':
                return parseObject();
            default:
                fail();
        }
        // Advances only after the value is taken, because next() may overwrite m_value and the
        // number range.
        next();
        return value;
    }

    // At the opening bracket; consumes through the closing one.
    Atom parseArray() {
        auto* arrays = static_cast<ArrayClass*>(m_toplevel->builtinClass(Toplevel::kArrayClass));
        ArrayObject* array = arrays->newArray(0);
        next();
        if (m_token == ']') {
            next();
            return array->toAtom();
        }
        for (;;) {
            Atom element = parseValue();
            array->setUintProperty(array->getLengthProperty(), element);
            if (m_token == ']') break;
            if (m_token != ',') fail();
            // After a comma parseValue() must find a value, so [1,] fails on the bracket.
            next();
        }
        next();
        return array->toAtom();
    }

    Atom parseObject() {
        ScriptObject* object = m_toplevel->objectClass()->newPlainObject();
        next();
        if (m_token == '}') {
            next();
            return object->toAtom();
        }
        for (;;) {
            if (m_token != kString) fail();
            // Kept aside, since scanning on replaces m_value when the property's value is or
            // contains a string.
            String* key = m_value;
            next();
            if (m_token != ':') fail();
            next();
            Atom value = parseValue();
            uint32_t index;
            // A key that parseIndex() accepts is stored under the number, other keys under the
            // interned string. A key that occurs twice is set twice, in text order.
            if (key->parseIndex(index)) object->setUintProperty(index, value);
            else object->setAtomProperty(m_core->internString(key)->toAtom(), value);
            if (m_token == '}') break;
            if (m_token != ',') fail();
            next();
        }
        next();
        return object->toAtom();
    }

    Toplevel* const m_toplevel;
    AvmCore* const m_core;
    String* const m_text;
    const C* const m_units;
    const int32_t m_length;
    int32_t m_pos = 0;
    int32_t m_token = kEnd;
    // The value of a string token; the range of a number token.
    String* m_value = nullptr;
    int32_t m_start = 0;
    int32_t m_end = 0;
};

}  // namespace

Atom JSONParser::parse(Toplevel* toplevel, String* text) {
    // The lines below rely on this throw not returning, as they read text at once.
    if (!text) toplevel->throwErrorOfClass(kSyntaxErrorClass, JSONClass::kInvalidInput);
    if (text->is8Bit()) return Parser<uint8_t>(toplevel, text, text->chars8()).parseAll();
    return Parser<wchar16>(toplevel, text, text->chars16()).parseAll();
}

}  // namespace corvex
