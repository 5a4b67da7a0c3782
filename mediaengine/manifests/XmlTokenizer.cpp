/*
 * Cuts XML text into tokens, one for each successful call of Next. Init sets the cursor position_,
 * and Next moves it past what it has read, so a call continues where the last one stopped. Next
 * first resets the token it is given, freeing the earlier text and attributes, so a reader must
 * copy what it wants to keep. Start and end tags are not matched against each other; nesting is
 * left to the reader.
 */
#include "mediaengine/manifests/XmlTokenizer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// ASCII only and independent of the locale; bytes of UTF-8 sequences pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Stops at the end of p, so a text shorter than the word is a mismatch and nothing past its NUL is
// read.
bool StartsWithNoCase(const char* p, const char* word) {
    for (; *word; ++p, ++word) {
        if (!*p || Lower(*p) != Lower(*word)) return false;
    }
    return true;
}

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (Lower(*a) != Lower(*b)) return false;
    }
    // One string has ended here; they are equal only if both have, so "id" does not match "idx".
    return *a == *b;
}

// The extra byte holds the NUL, so a length of 0 gives an empty string rather than null. The
// caller frees the result.
char* Copy(const char* bytes, uint64_t length) {
    auto* out = static_cast<char*>(malloc(length + 1));
    if (!out) return nullptr;
    memcpy(out, bytes, length);
    out[length] = '\0';
    return out;
}

}  // namespace

// Frees nothing, because the constructor calls it while the pointers are still uninitialised. A
// token that already holds text or attributes needs Reset instead, or they leak.
void XmlToken::Clear() {
    inlineText[0] = '\0';
    text = nullptr;
    kind = kXmlNone;
    selfClosing = false;
    attributes = nullptr;
}

void XmlToken::Reset() {
    // Short text lives inside the token and must not be passed to free.
    if (text && text != inlineText) free(text);
    while (attributes) {
        XmlAttribute* next = attributes->next;
        free(attributes->name);
        free(attributes->value);
        free(attributes);
        attributes = next;
    }
    text = nullptr;
    kind = kXmlNone;
    selfClosing = false;
}

bool XmlToken::SetText(const char* bytes, uint64_t length) {
    // Up to 31 bytes are kept inline, which spares an allocation for most names; 32 bytes or more
    // go to the heap. Earlier heap text is not freed here, so Reset has to come first.
    if (length <= 31) {
        memcpy(inlineText, bytes, length);
        inlineText[length] = '\0';
        text = inlineText;
        return true;
    }
    text = Copy(bytes, length);
    return text != nullptr;
}

const char* XmlToken::GetAttribute(const char* name) const {
    if (!name) return nullptr;
    for (const XmlAttribute* a = attributes; a; a = a->next) {
        if (EqualNoCase(a->name, name)) return a->value;
    }
    return nullptr;
}

XmlTokenizer::~XmlTokenizer() {
    if (ownsBuffer_) free(owned_);
}

void XmlTokenizer::Init(const char* text, bool copy, bool skipLeadingWhitespace, int64_t length) {
    // Before the first Init owned_ is null, and freeing null does nothing, so the flag may start
    // out true.
    if (ownsBuffer_) free(owned_);
    owned_ = nullptr;
    if (copy && text) {
        owned_ = Copy(text, length >= 0 ? static_cast<uint64_t>(length) : strlen(text));
        position_ = owned_;
    } else {
        // Read in place: the caller's text must end in a NUL, where Next stops, and must outlive
        // the tokenizing.
        position_ = text;
    }
    skipLeadingWhitespace_ = skipLeadingWhitespace;
    ownsBuffer_ = copy;
}

// The table is a run of entries, each one replacement character followed by a NUL-terminated name,
// and an empty entry ends it. With null for the table, named references stay as written. Output is
// not scanned again, so "&amp;lt;" becomes "&lt;" when the table knows amp.
void XmlTokenizer::DecodeReferences(char* text, const char* entityTable) {
    char* out = text;
    const char* in = text;
    // The next ';' is looked for once per stretch of text, not once per '&': a text of
    // many ampersands is still read in one pass. Writing never overtakes reading, so
    // the ';' found stays where it was.
    const char* semi = nullptr;
    bool semicolonLeft = true;
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        // A ';' behind the read position is used up and the next one is looked for. Once none is
        // left the search is not repeated, and later ampersands are copied as plain characters.
        if (semicolonLeft && (!semi || semi < in)) {
            semi = strchr(in, ';');
            semicolonLeft = semi != nullptr;
        }
        if (!semicolonLeft) {
            *out++ = *in++;
            continue;
        }
        const char* name = in + 1;
        const size_t nameLength = static_cast<size_t>(semi - name);
        if (nameLength > 0 && name[0] == '#') {
            const char* p = name + 1;
            // The length check demands something after the "x", so "&#x;" is not taken as hex,
            // finds no digits and stays as written.
            const bool hex = nameLength > 2 && name[1] == 'x';
            if (hex) ++p;
            while (p < semi && IsSpace(*p)) ++p;
            if (p < semi && (*p == '+' || *p == '-')) ++p;
            bool digits = false;
            while (p < semi && (hex ? isxdigit(static_cast<unsigned char>(*p)) != 0 : (*p >= '0' && *p <= '9'))) {
                digits = true;
                ++p;
            }
            if (digits) {
                // The reference goes; no character is written in its place.
                in = semi + 1;
                continue;
            }
            *out++ = *in++;
            continue;
        }
        bool replaced = false;
        // The step skips the replacement character, the name and its NUL: for "amp" that is 3 + 2
        // = 5 bytes.
        for (const char* e = entityTable; e && *e; e += strlen(e + 1) + 2) {
            const char* entity = e + 1;
            // The name in the text is not NUL-terminated, so the lengths must agree first;
            // otherwise "lt" would match the start of a longer name.
            if (strlen(entity) == nameLength && StartsWithNoCase(name, entity)) {
                *out++ = *e;
                in = semi + 1;
                replaced = true;
                break;
            }
        }
        // Only the '&' is copied, and reading resumes right after it. In "a & b &lt; c" the first
        // '&' finds no entity up to the ';', yet the "&lt;" behind it is still decoded.
        if (!replaced) *out++ = *in++;
    }
    *out = '\0';
}

int32_t XmlTokenizer::Next(XmlToken* token, const char* entityTable) {
    token->Reset();
    // Loops only to pass over comments; other branches return a token or an error code.
    for (;;) {
        const char* p = position_;
        if (!p || !*p) return -1;
        if (skipLeadingWhitespace_) {
            while (IsSpace(*p)) ++p;
            position_ = p;
            if (!*p) return -1;
        }
        // The bytes of a UTF-8 byte order mark are tested in order, so a text ending early fails
        // on its NUL before anything beyond it is read.
        if (static_cast<uint8_t>(p[0]) == 0xEF && static_cast<uint8_t>(p[1]) == 0xBB &&
            static_cast<uint8_t>(p[2]) == 0xBF) {
            p += 3;
            position_ = p;
            if (!*p) return -1;
        }
        if (*p != '<') {
            const char* lt = strchr(p, '<');
            // Text with no tag behind it is not reported. The cursor moves to the end, so later
            // calls give -1 too.
            if (!lt) {
                position_ = p + strlen(p);
                return -1;
            }
            const uint64_t n = static_cast<uint64_t>(lt - p);
            char* scratch = Copy(p, n);
            if (!scratch) return -7;
            // Runs of whitespace shrink to one space, "a \n b" to "a b". This happens before
            // decoding, so whitespace that a reference stands for is kept.
            if (collapseWhitespace) {
                char* w = scratch;
                for (const char* r = scratch; *r;) {
                    if (IsSpace(*r)) {
                        *w++ = ' ';
                        while (IsSpace(*r)) ++r;
                    } else {
                        *w++ = *r++;
                    }
                }
                *w = '\0';
            }
            if (decodeReferences) DecodeReferences(scratch, entityTable);
            const bool stored = token->SetText(scratch, strlen(scratch));
            free(scratch);
            if (!stored) return -7;
            token->kind = kXmlText;
            position_ = lt;
            return 0;
        }
        if (StartsWithNoCase(p, "<?xml")) {
            const char* q = p + 5;
            for (;;) {
                if (!*q) {
                    position_ = q;
                    return -3;
                }
                if (q[0] == '?' && q[1] == '>') break;
                ++q;
            }
            if (!token->SetText(p, static_cast<uint64_t>(q + 2 - p))) return -7;
            token->kind = kXmlDeclaration;
            position_ = q + 2;
            return 0;
        }
        if (StartsWithNoCase(p, "<!DOCTYPE")) {
            const char* q = p + 9;
            // Counts the declarations open inside an internal subset, so in "<!DOCTYPE a
            // [<!ELEMENT b ANY>]>" the first '>' only closes the ELEMENT and the last one ends the
            // token.
            int depth = 0;
            for (;; ++q) {
                if (!*q) {
                    position_ = q;
                    return -4;
                }
                if (*q == '<') ++depth;
                if (*q == '>') {
                    if (depth > 0)
                        --depth;
                    else
                        break;
                }
            }
            if (!token->SetText(p, static_cast<uint64_t>(q + 1 - p))) return -7;
            token->kind = kXmlDoctype;
            position_ = q + 1;
            return 0;
        }
        if (StartsWithNoCase(p, "<![CDATA[")) {
            const char* start = p + 9;
            const char* end = strstr(start, "]]>");
            if (!end) {
                position_ = start + strlen(start);
                return -2;
            }
            // Stored without its delimiters, and neither collapsed nor decoded, since references
            // have no meaning in CDATA.
            if (!token->SetText(start, static_cast<uint64_t>(end - start))) return -7;
            token->kind = kXmlCData;
            position_ = end + 3;
            return 0;
        }
        if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
            // The search starts behind the opening dashes, so "<!-->" does not close itself.
            const char* end = strstr(p + 4, "-->");
            if (!end) {
                position_ = p + 4 + strlen(p + 4);
                return -5;
            }
            position_ = end + 3;
            continue;
        }
        // An element tag: its name, then its attributes.
        const char* name = p + 1;
        // Only a "/>" ends the name at a slash, so "<br/>" gives "br" while the end tag "</a>" is
        // an element tag with the text "/a". Readers tell the two apart by that leading slash.
        const char* q = name;
        while (*q && !IsSpace(*q) && *q != '>' && !(q[0] == '/' && q[1] == '>')) ++q;
        position_ = q;
        if (!*q || q == name) return -6;
        if (!token->SetText(name, static_cast<uint64_t>(q - name))) return -7;
        if (decodeReferences) DecodeReferences(token->text, entityTable);
        token->kind = kXmlElementTag;
        for (;;) {
            while (IsSpace(*q)) ++q;
            position_ = q;
            if (!*q) return -6;
            if (q[0] == '/' && q[1] == '>') {
                token->selfClosing = true;
                position_ = q + 2;
                return 0;
            }
            if (*q == '>') {
                position_ = q + 1;
                return 0;
            }
            const char* attrName = q;
            while (*q && !IsSpace(*q) && *q != '=' && *q != '>') ++q;
            position_ = q;
            if (!*q || q == attrName) return -6;
            const char* attrEnd = q;
            while (IsSpace(*q)) ++q;
            if (static_cast<uint8_t>(*q) >= 9 && static_cast<uint8_t>(*q) <= 32 && !IsSpace(*q)) return -6;
            // An attribute without a value, as in "<a b>", makes the tag malformed.
            if (*q != '=') return -6;
            ++q;
            while (IsSpace(*q)) ++q;
            const char quote = *q;
            if (quote != '"' && quote != '\'') {
                position_ = q;
                return -6;
            }
            // A '>' inside the quotes belongs to the value; a '<' does not and leads to -8.
            const char* value = ++q;
            while (*q && *q != quote && *q != '<') ++q;
            position_ = q;
            if (*q != quote) return -8;
            auto* a = static_cast<XmlAttribute*>(malloc(sizeof(XmlAttribute)));
            if (!a) return -7;
            a->name = Copy(attrName, static_cast<uint64_t>(attrEnd - attrName));
            a->value = Copy(value, static_cast<uint64_t>(q - value));
            // The attribute is not linked into the token yet, so Reset would not find it and it
            // has to be freed here. Either copy may be null, which free accepts.
            if (!a->name || !a->value) {
                free(a->name);
                free(a->value);
                free(a);
                return -7;
            }
            if (decodeReferences) {
                DecodeReferences(a->name, entityTable);
                DecodeReferences(a->value, entityTable);
            }
            // Added at the front, which is why GetAttribute meets the last of several equal names
            // first.
            a->next = token->attributes;
            token->attributes = a;
            ++q;
        }
    }
}
