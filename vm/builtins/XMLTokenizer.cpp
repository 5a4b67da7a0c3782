/*
 * Cuts XML text into tokens from one cursor, m_pos, which a successful nextToken call moves past
 * the token it returns. nextToken looks at the characters at the cursor and takes text up to the
 * next '<', takes delimited markup whole, or leaves a tag to readTag, which also gathers the
 * attributes. Names, text and attribute values go through decodeText, while the content of other
 * markup is copied undecoded. A failure returns a negative code with the cursor still at the
 * offending markup, so asking again gives the same code; errorId maps it to an error number.
 */
#include "vm/builtins/XMLTokenizer.h"

#include <string>

#include "vm/builtins/String.h"
#include "vm/builtins/XMLConstant.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// The named entities: each entry is the character, the name and a NUL; an empty entry
// ends the list.
constexpr char kEntities[] = "&amp\0\"quot\0'apos\0<lt\0>gt\0\xA0nbsp\0";

// The character a named reference stands for, or -1.
int32_t entityChar(const String* input, int32_t start, int32_t length) {
    // An entry fills its name's length plus two bytes, for the character before the name and the
    // NUL after it: the first entry has a three-letter name, so the second starts at offset 5.
    for (const char* e = kEntities; *e; e += 2 + std::char_traits<char>::length(e + 1)) {
        const char* name = e + 1;
        // The lengths must agree as well, or a longer body that merely begins with a known name,
        // such as lta, would pass for lt.
        if (int32_t(std::char_traits<char>::length(name)) == length && input->matchesLatin1(name, length, start))
            return uint8_t(*e);
    }
    return -1;
}

// Gives -1 for a character that is no digit in the base; letters count only in base 16, in either
// case.
int32_t digitValue(uint32_t c, int32_t base) {
    if (c >= '0' && c <= '9') return int32_t(c - '0');
    if (base == 16 && c >= 'a' && c <= 'f') return int32_t(c - 'a' + 10);
    if (base == 16 && c >= 'A' && c <= 'F') return int32_t(c - 'A' + 10);
    return -1;
}

}  // namespace

// A null input is read as empty text, so the first nextToken returns kEnd.
XMLTokenizer::XMLTokenizer(AvmCore* core, String* input) : m_core(core), m_input(input) {
    if (!m_input) m_input = core->emptyString();
    // Decided here for every parser of the markup: the E4X tree builder and the document
    // model's parser see the same text.
    if (xmlVersion2Fixes(core)) {
        const int32_t nul = m_input->indexOfCharCode(0, 0, m_input->length());
        if (nul >= 0) m_input = m_input->substring(core, 0, nul);
    }
    // Measured after the cut because the scans stop at m_length: ten characters with a NUL at
    // index 4 give 4.
    m_length = m_input->length();
}

void XMLTokenizer::setIgnoreWhitespace(bool flag) {
    m_ignoreWhitespace = flag;
    m_pos = 0;
}

// The callers here first compare i with m_length or with an end of their own.
uint32_t XMLTokenizer::at(int32_t i) const { return m_input->charAt(i); }

bool XMLTokenizer::startsWith(const char* text, int32_t pos) const {
    return m_input->matchesLatin1(text, -1, pos);
}

int32_t XMLTokenizer::find(const char* text, int32_t from) const {
    return m_input->indexOfLatin1(text, -1, from, m_length);
}

int32_t XMLTokenizer::skipWhitespace(int32_t i) const {
    while (i < m_length && isWhitespace(at(i))) i++;
    return i;
}

// The token's attribute list is emptied and refilled, not replaced, so a tag's pairs must be read
// before the next call. After a failure the token may be partly filled; its fields count only when
// kToken is returned.
int32_t XMLTokenizer::nextToken(XMLToken& token) {
    token.text = nullptr;
    token.kind = 0;
    token.emptyElement = false;
    if (token.attributes) token.attributes->list.clear();
    if (m_pos >= m_length) return kEnd;
    if (m_ignoreWhitespace) {
        m_pos = skipWhitespace(m_pos);
        if (m_pos >= m_length) return kEnd;
    }
    const int32_t pos = m_pos;
    if (at(pos) != '<') {
        int32_t end = m_input->indexOfCharCode('<', pos + 1, m_length);
        if (end < 0) end = m_length;
        int32_t first = pos, last = end;
        if (m_ignoreWhitespace && m_trimText) {
            while (first < last && isWhitespace(at(first))) first++;
            while (last > first && isWhitespace(at(last - 1))) last--;
        }
        // Decoding comes after the trimming, so whitespace written as a character reference is not
        // trimmed away.
        token.text = decodeText(first, last, false);
        token.kind = XMLToken::kText;
        m_pos = end;
        return kToken;
    }
    // Markup: the content between its delimiters, and where the position goes after it.
    auto delimited = [&](int32_t contentStart, const char* close, int32_t kind, int32_t failure) {
        // Token and position stay untouched until the closing delimiter is found.
        const int32_t end = find(close, contentStart);
        if (end < 0) return failure;
        token.text = m_input->substring(m_core, contentStart, end);
        token.kind = kind;
        m_pos = end + int32_t(std::char_traits<char>::length(close));
        return int32_t(kToken);
    };
    // Has to precede the plain "<?" test, which would match this too. Content starts at pos + 2,
    // so the text keeps its leading "xml ".
    if (startsWith("<?xml ", pos)) return delimited(pos + 2, "?>", XMLToken::kDeclaration, kUnterminatedDeclaration);
    if (startsWith("<!DOCTYPE", pos)) {
        // Counts nested '<' still open, so that a declaration inside does not end the token: its
        // '<' raises depth to 1, its '>' brings it back to 0, and the next '>' is the closing one.
        int32_t depth = 0;
        for (int32_t i = pos + 1; i < m_length; i++) {
            const uint32_t c = at(i);
            if (c == '<') {
                depth++;
            } else if (c == '>') {
                if (depth == 0) {
                    // Here the text keeps its opening characters and lacks only the final '>'.
                    token.text = m_input->substring(m_core, pos, i);
                    token.kind = XMLToken::kDocumentType;
                    m_pos = i + 1;
                    return kToken;
                }
                depth--;
            }
        }
        return kUnterminatedDocumentType;
    }
    if (startsWith("<![CDATA[", pos)) return delimited(pos + 9, "]]>", XMLToken::kCDATA, kUnterminatedCDATA);
    if (startsWith("<?", pos))
        return delimited(pos + 2, "?>", XMLToken::kProcessingInstruction, kUnterminatedProcessingInstruction);
    if (startsWith("<!--", pos)) return delimited(pos + 4, "-->", XMLToken::kComment, kUnterminatedComment);
    return readTag(token);
}

int32_t XMLTokenizer::readTag(XMLToken& token) {
    int32_t i = m_pos + 1;
    // A '/' ends the name only directly before '>', so an end tag keeps its leading slash.
    auto endsName = [&](int32_t k) {
        const uint32_t c = at(k);
        return c == '>' || isWhitespace(c) || (c == '/' && k + 1 < m_length && at(k + 1) == '>');
    };
    while (i < m_length && !endsName(i)) i++;
    // Whitespace directly after '<' also gives an empty name and is refused.
    if (i >= m_length || i == m_pos + 1) return kMalformedTag;
    token.text = decodeText(m_pos + 1, i, true);
    token.kind = XMLToken::kTag;
    for (;;) {
        if (i >= m_length) return kMalformedTag;
        i = skipWhitespace(i);
        if (i >= m_length) return kMalformedTag;
        if (at(i) == '/' && i + 1 < m_length && at(i + 1) == '>') {
            token.emptyElement = true;
            i += 2;
            break;
        }
        if (at(i) == '>') {
            i++;
            break;
        }
        const int32_t nameStart = i;
        while (i < m_length && at(i) != '=' && at(i) != '>' && !isWhitespace(at(i))) i++;
        if (i >= m_length || i == nameStart) return kMalformedTag;
        String* name = decodeText(nameStart, i, true);
        i = skipWhitespace(i);
        // Whitespace may stand on both sides of '=', but an attribute without a quoted value is
        // malformed.
        if (i >= m_length || at(i) != '=') return kMalformedTag;
        i = skipWhitespace(i + 1);
        if (i >= m_length || (at(i) != '"' && at(i) != '\'')) return kMalformedTag;
        // Only the kind of quote that opened the value closes it, so the other kind may occur
        // inside. A raw '<' is refused there, a '>' is not.
        const uint32_t quote = at(i++);
        const int32_t valueStart = i;
        while (i < m_length && at(i) != quote) {
            if (at(i) == '<') return kUnterminatedAttribute;
            i++;
        }
        if (i >= m_length) return kUnterminatedAttribute;
        String* value = decodeText(valueStart, i, false);
        i++;
        if (!token.attributes) token.attributes = XMLStringListHolder::create(m_core->getGC(), 4);
        // Name and value go in together, which keeps the length even for nextAttribute. Repeated
        // names are not detected here; both pairs stay.
        token.attributes->list.add(name);
        token.attributes->list.add(value);
    }
    m_pos = i;
    return kToken;
}

// Start with cursor at 0. Two attributes make 4 entries: pairs come at 0 and 2, and at 4 the
// result is false with name and value unchanged.
bool XMLTokenizer::nextAttribute(const XMLToken& token, uint32_t& cursor, String*& name, String*& value) {
    if (cursor + 1 >= token.attributeEntries()) return false;
    name = token.attributes->list.get(cursor);
    value = token.attributes->list.get(cursor + 1);
    cursor += 2;
    return true;
}

String* XMLTokenizer::decodeText(int32_t start, int32_t end, bool intern) {
    AvmCore* core = m_core;
    auto finish = [&](String* s) { return intern ? core->internString(s) : s; };
    if (start >= end) return finish(core->emptyString());
    int32_t amp = m_input->indexOfCharCode('&', start, end);
    if (amp < 0) return finish(m_input->substring(core, start, end));
    std::u16string out;
    // Enough for any result, since a reference has at least four characters and decodes to one.
    out.reserve(size_t(end - start));
    auto copy = [&](int32_t from, int32_t to) {
        for (int32_t k = from; k < to; k++) out.push_back(char16_t(at(k)));
    };
    // Everything before done is already in out. A decoded character is not scanned again, so an
    // escaped ampersand followed by "lt;" stays those four characters.
    int32_t done = start;
    while (amp >= 0) {
        copy(done, amp);
        const int32_t semi = m_input->indexOfCharCode(';', amp + 1, end);
        // Without a ';' before end, the rest is copied as written.
        if (semi < 0) {
            done = amp;
            break;
        }
        const int32_t bodyStart = amp + 1;
        const int32_t bodyLength = semi - bodyStart;
        int32_t decoded = -1;
        if (bodyLength >= 2 && at(bodyStart) == '#') {
            int32_t base = 10;
            int32_t k = bodyStart + 1;
            if (at(k) == 'x' && bodyLength >= 3) {
                base = 16;
                k++;
            }
            // For the body #x41 the base is 16 and v goes 4, then 4 * 16 + 1 = 65, the letter A.
            int32_t v = 0;
            for (; k < semi; k++) {
                const int32_t d = digitValue(at(k), base);
                if (d < 0) break;
                v = v * base + d;
                // Leaves k short of semi, so a value above 0xFFFF stays as written; it also keeps
                // v from overflowing.
                if (v > 0xFFFF) break;
            }
            if (k == semi) decoded = v;
        } else if (bodyLength >= 2 && bodyLength <= 4) {
            decoded = entityChar(m_input, bodyStart, bodyLength);
        }
        if (decoded >= 0) out.push_back(char16_t(decoded));
        else copy(amp, semi + 1);
        done = semi + 1;
        amp = done < end ? m_input->indexOfCharCode('&', done, end) : -1;
    }
    copy(done, end);
    return finish(core->newStringUTF16(reinterpret_cast<const wchar16*>(out.data()), int32_t(out.size())));
}

int32_t XMLTokenizer::errorId(int32_t result) {
    switch (result) {
        case kUnterminatedCDATA: return ErrorId::kXmlUnterminatedCdata;
        case kUnterminatedDeclaration: return ErrorId::kXmlUnterminatedDeclaration;
        case kUnterminatedDocumentType: return ErrorId::kXmlUnterminatedDoctype;
        case kUnterminatedComment: return ErrorId::kXmlUnterminatedComment;
        case kMalformedTag: return ErrorId::kXmlElementMalformed;
        case kUnterminatedAttribute: return ErrorId::kXmlUnterminatedAttribute;
        // nextToken has no path that returns -9 and Result has no name for it, so this value can
        // only come from a caller.
        case -9: return ErrorId::kXmlUnterminatedElement;
        case kUnterminatedProcessingInstruction: return ErrorId::kXmlUnterminatedInstruction;
        default: return 0;
    }
}

}  // namespace corvex
