// A forgiving, non-validating tokenizer of XML text: it hands out one token at a time
// (tags, text, CDATA, comments, processing instructions, declarations) and leaves the
// judgement of structure to its user. Token kinds are the DOM node-type numbers.
#pragma once

#include <cstdint>

#include "vm/builtins/XMLElementRecord.h"

namespace corvex {

class AvmCore;
class String;

// The raw attributes of a tag: name, value, name, value... (counted strings).
using XMLStringListHolder = XMLListHolder<PointerList<String*, RCListPolicy>>;

struct XMLToken {
    enum Kind : int32_t {
        kTag = 1,  // start or end tag; an end tag's text begins with "/"
        kText = 3,
        kCDATA = 4,
        kProcessingInstruction = 7,
        kComment = 8,
        kDocumentType = 10,
        kDeclaration = 13,
    };
    String* text = nullptr;
    int32_t kind = 0;
    bool emptyElement = false;
    // Made by the tokenizer on the first tag with attributes; kept across tokens.
    XMLStringListHolder* attributes = nullptr;
    uint32_t attributeEntries() const { return attributes ? attributes->list.length() : 0; }
};

class XMLTokenizer {
public:
    enum Result : int32_t {
        kToken = 0,
        kEnd = -1,
        kUnterminatedCDATA = -2,
        kUnterminatedDeclaration = -3,
        kUnterminatedDocumentType = -4,
        kUnterminatedComment = -5,
        kMalformedTag = -6,
        kUnterminatedAttribute = -8,
        kUnterminatedProcessingInstruction = -11,
    };

    // The input ends at its first NUL character, unless the running code's compatibility
    // settings are those of older content, which keeps it.
    XMLTokenizer(AvmCore* core, String* input);
    XMLTokenizer(const XMLTokenizer&) = delete;
    XMLTokenizer& operator=(const XMLTokenizer&) = delete;

    // Also starts again from the beginning.
    void setIgnoreWhitespace(bool flag);
    // With ignore-whitespace on as well, text tokens lose leading and trailing whitespace.
    void setTrimText(bool flag) { m_trimText = flag; }
    String* input() const { return m_input; }

    int32_t nextToken(XMLToken& token);
    // The next (name, value) pair of the token from cursor on; false when used up.
    static bool nextAttribute(const XMLToken& token, uint32_t& cursor, String*& name, String*& value);
    // input[start, end) with entity and character references decoded; interned when asked.
    String* decodeText(int32_t start, int32_t end, bool intern);
    // The TypeError id of a result code of nextToken; 0 for codes that are no error.
    static int32_t errorId(int32_t result);

    static bool isWhitespace(uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

private:
    uint32_t at(int32_t i) const;
    bool startsWith(const char* text, int32_t pos) const;
    // Index of the first occurrence of text at or after from, or -1.
    int32_t find(const char* text, int32_t from) const;
    int32_t skipWhitespace(int32_t i) const;
    int32_t readTag(XMLToken& token);

    AvmCore* m_core;
    String* m_input;
    int32_t m_length;
    int32_t m_pos = 0;
    bool m_ignoreWhitespace = false;
    bool m_trimText = false;
};

}  // namespace corvex
