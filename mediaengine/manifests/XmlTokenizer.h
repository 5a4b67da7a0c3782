#pragma once
// The pull tokenizer the DASH manifest is read with: one element tag (with its
// attributes), text run, declaration, DOCTYPE or CDATA section at a time;
// comments are skipped. There is no tree.
#include <cstdint>

enum XmlTokenKind : uint32_t {
    kXmlNone = 0,
    kXmlElementTag = 1,
    kXmlText = 3,
    kXmlDeclaration = 4,
    kXmlDoctype = 5,
    kXmlCData = 6,
};

struct XmlAttribute {
    XmlAttribute* next;
    char* name;
    char* value;
};

struct XmlToken {
    XmlToken() { Clear(); }
    ~XmlToken() { Reset(); }
    XmlToken(const XmlToken&) = delete;
    XmlToken& operator=(const XmlToken&) = delete;

    void Clear();
    void Reset();
    // The value of the attribute (names compare ASCII case-insensitively; of a
    // repeated attribute the last in the document), or null.
    const char* GetAttribute(const char* name) const;
    // Stores the text (of length bytes) as the token's own.
    bool SetText(const char* bytes, uint64_t length);

    char inlineText[256];
    char* text;
    XmlTokenKind kind;
    bool selfClosing;
    XmlAttribute* attributes;  // in reverse document order
};

class XmlTokenizer {
public:
    XmlTokenizer() = default;
    ~XmlTokenizer();
    XmlTokenizer(const XmlTokenizer&) = delete;
    XmlTokenizer& operator=(const XmlTokenizer&) = delete;

    // Binds the text (NUL-terminated when length is -1), copied when copy is set.
    void Init(const char* text, bool copy, bool skipLeadingWhitespace, int64_t length);
    // 0 with a token, else a negative code: -1 end of input, -2 CDATA, -3
    // declaration, -4 DOCTYPE, -5 comment left open, -6 malformed tag, -7 no memory,
    // -8 a quoted value with "<" or without its closing quote.
    int32_t Next(XmlToken* token, const char* entityTable);
    // Decodes references in place (the result is never longer).
    static void DecodeReferences(char* text, const char* entityTable);

    bool collapseWhitespace = true;
    // Off: text runs and attribute values keep their references, for a reader that
    // decodes every character reference itself.
    bool decodeReferences = true;

private:
    char* owned_ = nullptr;
    const char* position_ = nullptr;
    bool skipLeadingWhitespace_ = false;
    bool ownsBuffer_ = true;
};
