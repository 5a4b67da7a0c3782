#pragma once
// The forgiving markup tokenizer of the ActionScript 1 and 2 XML class and of policy files: cuts UTF-16 text into a
// flat run of tags (with their attributes), text runs, CDATA sections and the XML and document type declarations. It
// builds no tree and checks no nesting; comments are skipped.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What Next answers, and the parse status the XML class reports.
enum XMLStatus : int32_t {
    kXmlOk = 0,
    kXmlEnd = -1,
    kXmlCdataOpen = -2,
    kXmlDeclarationOpen = -3,
    kXmlDoctypeOpen = -4,
    kXmlCommentOpen = -5,
    kXmlBadTag = -6,
    kXmlOutOfMemory = -7,
    kXmlBadAttribute = -8,
    // The tree builder's: a start tag left open, an end tag without its start tag.
    kXmlUnclosedElement = -9,
    kXmlUnmatchedEnd = -10,
};

enum XMLTokenType : int32_t {
    kXmlTokenNone = 0,
    kXmlTokenTag = 1,
    kXmlTokenText = 3,
    kXmlTokenDeclaration = 4,
    kXmlTokenDoctype = 5,
    kXmlTokenCdata = 6,
};

struct XMLAttribute {
    std::u16string name;
    std::u16string value;  // entity-decoded
};

struct XMLToken {
    int32_t type = kXmlTokenNone;
    bool empty = false;      // a tag closed by "/>"
    bool hasEntity = false;  // a text run holding "&"
    bool endTag = false;     // a tag whose name starts with "/"
    // Newest first: the attributes in reverse document order.
    std::vector<XMLAttribute> attributes;
    // The token's text in units from the start of the source: a tag's name (an end tag's
    // with its "/"), a text run, CDATA content, a whole declaration.
    int32_t start = 0;
    int32_t length = 0;

    // The value of the attribute of that name, compared without regard to ASCII case (of a
    // name given twice, the later one's); null when the tag has none.
    const std::u16string* GetAttribute(std::string_view name) const;
};

class XMLTokenizer {
public:
    // The text must outlive the tokenizer; a zero unit ends it as its end does. The code-page
    // flag counts only for movies of version 6 and later.
    XMLTokenizer(std::u16string_view text, int32_t version, bool useCodepage, bool ignoreWhite);

    // Reads one token; kXmlOk, kXmlEnd at the end, or a failure status (the token is then
    // partly read and must not be used; callers stop at the first non-zero status).
    int32_t Next(XMLToken* token);
    // The text with its entity and character references decoded, left to right, once.
    std::u16string DecodeEntities(std::u16string_view text) const;
    // The 8-bit markup rules (text fields' HTML, the tokenizer native): entity names match
    // without regard to ASCII case, and callers decode tag names as well as texts.
    void UseMarkupRules() { markupRules_ = true; }
    int32_t Position() const { return cursor_; }

private:
    char16_t At(int32_t i) const { return i < end_ ? text_[size_t(i)] : u'\0'; }
    bool AtEnd(int32_t i) const { return i >= end_; }
    bool PrefixAt(int32_t i, const char* prefix) const;
    // The offset of `what` at or after `from`, or -1.
    int32_t Find(int32_t from, const char* what) const;
    bool CharacterReference(std::u16string_view name, std::u16string* out) const;

    std::u16string_view text_;
    int32_t end_ = 0;
    int32_t cursor_ = 0;
    int32_t version_ = 0;
    bool useCodepage_ = false;
    bool ignoreWhite_ = false;
    bool markupRules_ = false;
};

inline bool IsXmlWhite(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }
