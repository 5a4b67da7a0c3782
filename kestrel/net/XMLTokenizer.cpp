/*
 * Cuts the text into tokens on demand: Next goes on from cursor_, tries the forms a "<" can open
 * in a fixed order, and leaves cursor_ behind what it consumed. Tokens refer to the source by
 * offset; only attribute names and values are copied, and those are decoded at once when they hold
 * "&". A text run is handed out raw with hasEntity set, so its reader must call DecodeEntities.
 * Lookahead goes through At, which answers a zero unit past the end, so it can test units beyond
 * the text without a bounds check.
 */
#include "kestrel/net/XMLTokenizer.h"

#include <algorithm>
#include <cstring>

#include "core/KestrelString.h"
#include "core/TextEncoding.h"

namespace {

char16_t XmlLowerAscii(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; }

// Digits after optional blanks and a sign, trailing characters ignored; false without digits.
bool XmlParseDecimal(std::u16string_view s, int64_t* out) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    size_t digits = 0;
    int64_t v = 0;
    // Once v reaches 2^40 further digits are passed over without being added, so a long number
    // cannot overflow; they still count as digits.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
        v = v < (int64_t(1) << 40) ? v * 10 + (s[i] - '0') : v;
    *out = negative ? -v : v;
    return digits > 0;
}

// Reads hex digits of either case up to the first other character, with no blanks or sign allowed
// before them; false without digits.
bool XmlParseHex(std::u16string_view s, int64_t* out) {
    int64_t v = 0;
    size_t digits = 0;
    for (char16_t c : s) {
        const char16_t l = XmlLowerAscii(c);
        int d = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
        if (d < 0) break;
        v = v < (int64_t(1) << 40) ? v * 16 + d : v;
        ++digits;
    }
    *out = v;
    return digits > 0;
}

}  // namespace

const std::u16string* XMLToken::GetAttribute(std::string_view name) const {
    // The list is newest first, so the first match is the last one written: for x="1" X="2" the
    // answer is "2".
    for (const XMLAttribute& a : attributes) {
        if (a.name.size() != name.size()) continue;
        size_t k = 0;
        while (k < name.size() && XmlLowerAscii(a.name[k]) == XmlLowerAscii(char16_t(uint8_t(name[k])))) ++k;
        if (k == name.size()) return &a.value;
    }
    return nullptr;
}

XMLTokenizer::XMLTokenizer(std::u16string_view text, int32_t version, bool useCodepage, bool ignoreWhite)
    : text_(text), version_(version), useCodepage_(version >= 6 && useCodepage), ignoreWhite_(ignoreWhite) {
    // A zero unit ends the text.
    size_t zero = text.find(u'\0');
    end_ = int32_t(zero == std::u16string_view::npos ? text.size() : zero);
}

// Ignores ASCII case, so "<!doctype" is recognised too; a prefix cut off by the end of the text
// does not match.
bool XMLTokenizer::PrefixAt(int32_t i, const char* prefix) const {
    for (size_t k = 0; prefix[k]; ++k)
        if (AtEnd(i + int32_t(k)) || XmlLowerAscii(At(i + int32_t(k))) != XmlLowerAscii(char16_t(prefix[k])))
            return false;
    return true;
}

// Compares exactly, case included, and finds only what lies wholly before end_.
int32_t XMLTokenizer::Find(int32_t from, const char* what) const {
    const int32_t n = int32_t(std::strlen(what));
    for (int32_t i = from; i + n <= end_; ++i) {
        int32_t k = 0;
        while (k < n && At(i + k) == char16_t(what[k])) ++k;
        if (k == n) return i;
    }
    return -1;
}

int32_t XMLTokenizer::Next(XMLToken* token) {
    for (;;) {
        *token = XMLToken();
        if (AtEnd(cursor_)) return kXmlEnd;
        // 3. Whitespace goes only where a tag or the end follows it.
        if (ignoreWhite_) {
            int32_t i = cursor_;
            while (!AtEnd(i) && IsXmlWhite(At(i))) ++i;
            if (AtEnd(i) || At(i) == '<') cursor_ = i;
            // From version 6 on, trailing blanks end the text here. Earlier versions go on to the
            // text branch, get an empty run, and see kXmlEnd on the next call.
            if (version_ > 5 && AtEnd(cursor_)) return kXmlEnd;
        }
        // 4. A text run (of length 0 at the end, for version 5 movies).
        if (At(cursor_) != '<') {
            int32_t i = cursor_;
            while (!AtEnd(i) && At(i) != '<') {
                if (At(i) == '&') token->hasEntity = true;
                ++i;
            }
            token->type = kXmlTokenText;
            token->start = cursor_;
            token->length = i - cursor_;
            cursor_ = i;
            return kXmlOk;
        }
        // Only the first five units are compared, so "<?xml-stylesheet ...?>" is returned as a
        // declaration too.
        if (PrefixAt(cursor_, "<?xml")) {
            const int32_t close = Find(cursor_ + 5, "?>");
            if (close < 0) {
                cursor_ = end_;
                return kXmlDeclarationOpen;
            }
            token->type = kXmlTokenDeclaration;
            token->start = cursor_;
            token->length = close + 2 - cursor_;
            cursor_ = close + 2;
            return kXmlOk;
        }
        if (PrefixAt(cursor_, "<!DOCTYPE")) {
            // Counts the brackets nested in an internal subset. In "<!DOCTYPE a [<!ELEMENT b
            // ANY>]>" the inner "<" raises depth to 1, the first ">" brings it back to 0, and the
            // second ends the token. The declaration's own "<" lies before the start of the scan.
            int32_t depth = 0;
            int32_t i = cursor_ + 9;
            for (;; ++i) {
                if (AtEnd(i)) {
                    cursor_ = end_;
                    return kXmlDoctypeOpen;
                }
                if (At(i) == '<') {
                    ++depth;
                } else if (At(i) == '>') {
                    if (depth == 0) break;
                    --depth;
                }
            }
            token->type = kXmlTokenDoctype;
            token->start = cursor_;
            token->length = i + 1 - cursor_;
            cursor_ = i + 1;
            return kXmlOk;
        }
        if (PrefixAt(cursor_, "<![CDATA[")) {
            // The token covers the content alone: for "<![CDATA[ab]]>" at offset 0, start is 9,
            // length 2 and cursor_ ends at 14.
            const int32_t from = cursor_ + 9;
            const int32_t close = Find(from, "]]>");
            if (close < 0) {
                cursor_ = end_;
                return kXmlCdataOpen;
            }
            token->type = kXmlTokenCdata;
            token->start = from;
            token->length = close - from;
            cursor_ = close + 3;
            return kXmlOk;
        }
        if (At(cursor_ + 1) == '!' && At(cursor_ + 2) == '-' && At(cursor_ + 3) == '-') {
            // The search starts behind the opening dashes, so "<!-->" is not closed by its own.
            const int32_t close = Find(cursor_ + 4, "-->");
            if (close < 0) {
                cursor_ = end_;
                return kXmlCommentOpen;
            }
            cursor_ = close + 3;
            // Starts over with a fresh token, whitespace rule included. A comment thus splits the
            // text around it: "a<!--b-->c" gives the runs "a" and "c".
            continue;
        }
        break;
    }
    // 6. A tag.
    int32_t i = cursor_ + 1;
    token->endTag = At(i) == '/';
    // The slash of an end tag stays in the name, as in "/a". Elsewhere a slash ends the name only
    // right before ">", so "<a/b>" is named "a/b", while "<>" and "</>" have an empty name and
    // fail below.
    const int32_t nameStart = i;
    while (!AtEnd(i) && !IsXmlWhite(At(i)) && At(i) != '>' && !(At(i) == '/' && At(i + 1) == '>')) ++i;
    if (AtEnd(i) || i == nameStart) {
        cursor_ = i;
        return kXmlBadTag;
    }
    token->type = kXmlTokenTag;
    token->start = nameStart;
    token->length = i - nameStart;
    // 7. Attributes.
    for (;;) {
        while (!AtEnd(i) && IsXmlWhite(At(i))) ++i;
        if (AtEnd(i)) {
            cursor_ = i;
            return kXmlBadTag;
        }
        if (At(i) == '/' && At(i + 1) == '>') {
            token->empty = true;
            cursor_ = i + 2;
            // Attributes were appended in document order; both successful exits reverse them,
            // because GetAttribute relies on newest first.
            std::reverse(token->attributes.begin(), token->attributes.end());
            return kXmlOk;
        }
        if (At(i) == '>') {
            cursor_ = i + 1;
            std::reverse(token->attributes.begin(), token->attributes.end());
            return kXmlOk;
        }
        const int32_t attrStart = i;
        bool nameEntity = false;
        while (!AtEnd(i) && !IsXmlWhite(At(i)) && At(i) != '=' && At(i) != '>') {
            nameEntity |= At(i) == '&';
            ++i;
        }
        // A lone "/" before "=" names nothing either.
        if (AtEnd(i) || i == attrStart || (i == attrStart + 1 && At(attrStart) == '/' && At(i) == '=')) {
            cursor_ = i;
            return kXmlBadTag;
        }
        std::u16string name(text_.substr(size_t(attrStart), size_t(i - attrStart)));
        if (nameEntity) name = DecodeEntities(name);
        while (!AtEnd(i) && IsXmlWhite(At(i))) ++i;
        // An attribute must have a value: "<a b>" fails here, and so does a text that ends after
        // the name.
        if (At(i) != '=') {
            cursor_ = i;
            return kXmlBadTag;
        }
        ++i;
        while (!AtEnd(i) && IsXmlWhite(At(i))) ++i;
        const char16_t quote = At(i);
        if (quote != '"' && quote != '\'') {
            cursor_ = i;
            return kXmlBadTag;
        }
        const int32_t valueStart = ++i;
        bool valueEntity = false;
        for (;; ++i) {
            const char16_t c = At(i);
            // Tested before the closing quote, so an unfinished value fails instead of running on
            // into the next tag. A ">" or the other kind of quote is ordinary content, and line
            // breaks are allowed from version 7.
            const bool forbidden = AtEnd(i) || c == '<' || (version_ < 7 && (c == 10 || c == 13));
            if (forbidden) {
                cursor_ = i;
                return kXmlBadAttribute;
            }
            if (c == quote) break;
            valueEntity |= c == '&';
        }
        std::u16string value(text_.substr(size_t(valueStart), size_t(i - valueStart)));
        if (valueEntity) value = DecodeEntities(value);
        token->attributes.push_back({std::move(name), std::move(value)});
        // No blank is required after the closing quote: a="1"b="2" gives two attributes.
        ++i;
    }
}

bool XMLTokenizer::CharacterReference(std::u16string_view name, std::u16string* out) const {
    // name starts with "#".
    int64_t v = 0;
    // Decimal is tried first and fails on "#x41" for want of a digit, so the hex reading gives 65.
    // The "x" must be lower case. Trailing characters are ignored: "#65z" is 65 too.
    if (!XmlParseDecimal(name.substr(1), &v) &&
        !(name.size() >= 3 && name[1] == 'x' && XmlParseHex(name.substr(2), &v)))
        return false;
    // Only the low 16 bits count: 65601 (0x10041) becomes 0x41, "A", and no surrogate pair is
    // made.
    const uint32_t u = uint32_t(v) & 0xFFFF;
    if (useCodepage_) {
        // The value's one or two bytes (high first) are a character of the system code page.
        std::string bytes;
        // A value such as 0x8140 becomes the bytes 81 40, and one below 256 a single byte.
        if (u >= 256) bytes.push_back(char(u >> 8));
        bytes.push_back(char(u & 0xFF));
        char* utf8 = SystemCodePageToUTF8Dup(bytes.c_str(), version_, true);
        // When a conversion yields null nothing is appended, yet the reference still counts as
        // decoded and disappears from the text.
        uint16_t* units = utf8 ? UTF8ToUTF16(utf8) : nullptr;
        for (const uint16_t* p = units; p && *p; ++p) out->push_back(char16_t(*p));
        StrFree(units);
        StrFree(utf8);
    } else if (markupRules_ && version_ <= 5) {
        // Markup of a version 5 movie is code-page bytes: the value stands for its one or two.
        if (u >= 256) out->push_back(char16_t(u >> 8));
        out->push_back(char16_t(u & 0xFF));
    } else {
        out->push_back(char16_t(uint32_t(v) & 0xFFFF));
    }
    return true;
}

std::u16string XMLTokenizer::DecodeEntities(std::u16string_view text) const {
    static constexpr struct {
        const char16_t* name;
        char16_t unit;
    } kEntities[] = {{u"amp", '&'}, {u"apos", '\''}, {u"gt", '>'}, {u"lt", '<'}, {u"nbsp", 0xA0}, {u"quot", '"'}};
    const size_t zero = text.find(u'\0');
    if (zero != std::u16string_view::npos) text = text.substr(0, zero);
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // The name reaches to the next semicolon, however far. In "a & b &lt;" the first "&" takes
        // " b &lt" as its name, which matches nothing; that "&" alone is copied and the scan moves
        // on one unit, so "&lt;" is still decoded and the result is "a & b <".
        const size_t semi = text[i] == '&' ? text.find(';', i + 1) : std::u16string_view::npos;
        if (semi == std::u16string_view::npos) {
            out.push_back(text[i++]);
            continue;
        }
        const std::u16string_view name = text.substr(i + 1, semi - i - 1);
        bool decoded = false;
        if (!name.empty() && name[0] == '#') {
            decoded = CharacterReference(name, &out);
        } else {
            // Without the markup rules "&LT;" stays as written. With them only the name is
            // lowered, so the names in kEntities must stay lower case.
            auto matches = [this, name](std::u16string_view entity) {
                if (!markupRules_) return name == entity;
                if (name.size() != entity.size()) return false;
                for (size_t k = 0; k < name.size(); ++k)
                    if (XmlLowerAscii(name[k]) != entity[k]) return false;
                return true;
            };
            for (const auto& e : kEntities)
                if (matches(e.name)) {
                    out.push_back(e.unit);
                    decoded = true;
                    break;
                }
        }
        if (decoded) {
            // Continues behind the semicolon and does not read the output again, so "&amp;lt;"
            // becomes "&lt;" and not "<".
            i = semi + 1;
        } else {
            out.push_back(text[i++]);
        }
    }
    // A reference to character 0 ends the decoded text, as a zero unit ends every text here.
    if (const size_t end = out.find(u'\0'); end != std::u16string::npos) out.resize(end);
    return out;
}
