// The HTML subset of text fields: tags change the caret formats on a stack of open tags and
// the text between them is appended with the formats in force. A damaged tag (no end, an
// attribute without "=" or quotes, an unterminated comment) ends the reading there: what was
// read stays, the rest is dropped.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/TextEncoding.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/FieldInternal.h"

using fieldinternal::Utf8ToUnits;

namespace {

struct Attribute {
    std::string name; // lower case
    std::u16string value;
};

// One token between angle brackets. A closing tag keeps its slash in the name, as "/p", which is
// how ReadHtml tells it from the opening one.
struct Tag {
    std::string name; // as written, ASCII
    std::vector<Attribute> attributes;
    // Expects n in lower case, as ReadTag stores the names. The result points into this tag and
    // lives no longer than it.
    const std::u16string* Find(const char* n) const
    {
        // The later of two occurrences wins.
        const std::u16string* found = nullptr;
        for (const Attribute& a : attributes) {
            if (a.name == n)
                found = &a.value;
        }
        return found;
    }
};

// An open tag with the caret formats as they were before it, so that popping the node undoes
// whatever the tag and its styles changed.
struct Node {
    std::string name; // empty for the reader's own nodes
    CharFormat cf;
    ParaFormat pf;
    int32_t state = 0; // 0 block, 1 inline, 2 hidden, 3 unknown
};

char Lower(char16_t c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(char16_t(uint8_t(a[i]))) != Lower(char16_t(uint8_t(b[i]))))
            return false;
    }
    return true;
}

bool IsWhite(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Each run of blanks, tabs and line ends as one space.
std::u16string CondensedWhite(const std::u16string& run)
{
    std::u16string out;
    out.reserve(run.size());
    for (char16_t c : run) {
        if (!IsWhite(c))
            out.push_back(c);
        else if (out.empty() || out.back() != u' ')
            out.push_back(u' ');
    }
    return out;
}

std::string ToUtf8(const std::u16string& s)
{
    // One UTF-16 unit needs at most 3 bytes in UTF-8; a surrogate pair needs 4 for its two units.
    std::vector<char> out(s.size() * 3 + 1);
    const int32_t n = UTF16ToUTF8N(reinterpret_cast<const uint16_t*>(s.data()), int32_t(s.size()), out.data(),
                                   int32_t(out.size()));
    return std::string(out.data(), size_t(std::max(n, 0)));
}

std::u16string ToUtf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}


// Leading blanks and one sign skipped, digits up to the first other unit; false without a
// digit.
bool LenientInt(const std::u16string& s, int32_t radix, int64_t* out)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        int32_t d = -1;
        const char16_t c = s[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            break;
        any = true;
        // The cap at 2^40 keeps the next multiplication inside 64 bits however many digits follow;
        // callers clamp to their own range.
        v = std::min<int64_t>(v * radix + d, int64_t(1) << 40);
    }
    *out = negative ? -v : v;
    // "12px" gives 12 and true; "px" gives false with 0 in *out, so callers test the result before
    // using the value.
    return any;
}

// The six named entities and numeric references; anything else stays as written.
std::u16string DecodeEntities(const std::u16string& s)
{
    static const struct {
        const char* name;
        char16_t unit;
    } kEntities[] = {{"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}, {"nbsp", 0xA0}};
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        const size_t semi = s.find(u';', i);
        // At most nine units may stand between the ampersand and the semicolon, so a stray
        // ampersand in running text does not pair with a distant semicolon.
        if (semi == std::u16string::npos || semi - i > 10) {
            out.push_back(s[i]);
            continue;
        }
        std::string name;
        for (size_t k = i + 1; k < semi; ++k)
            name.push_back(char(s[k] < 128 ? s[k] : '?'));
        bool done = false;
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            int64_t v = 0;
            // Skips "&#" or "&#x": "&#65;" leaves "65" and "&#x41;" leaves "41", both giving 'A'.
            // A sign is refused here because LenientInt would take it. Zero and values above
            // 0xFFFF, which do not fit one unit, stay as written.
            const std::u16string digits(s.begin() + int64_t(i) + (hex ? 3 : 2), s.begin() + int64_t(semi));
            if (!digits.empty() && digits[0] != '-' && digits[0] != '+' && LenientInt(digits, hex ? 16 : 10, &v) &&
                v > 0 && v <= 0xFFFF) {
                out.push_back(char16_t(v));
                done = true;
            }
        } else {
            for (const auto& e : kEntities) {
                if (name == e.name) {
                    out.push_back(e.unit);
                    done = true;
                }
            }
        }
        // The loop's own increment steps past the semicolon. Decoded output is not scanned again,
        // so "&amp;lt;" yields "&lt;". When nothing matched, the ampersand alone is copied and the
        // rest follows as plain text.
        if (done)
            i = semi;
        else
            out.push_back(s[i]);
    }
    return out;
}

// Reads the tag that starts after '<' at `i`; false on a damaged tag. `end` receives the
// position after '>'.
bool ReadTag(const std::u16string& s, size_t i, Tag* tag, size_t* end)
{
    size_t k = i;
    // A slash in first place belongs to the name, a later one ends it: "/p" stays "/p", while
    // "br/" gives "br".
    while (k < s.size() && !IsWhite(s[k]) && s[k] != '>' && !(s[k] == '/' && k > i))
        tag->name.push_back(char(s[k] < 128 ? s[k] : '?')), ++k;
    for (;;) {
        while (k < s.size() && IsWhite(s[k]))
            ++k;
        if (k >= s.size())
            return false;
        if (s[k] == '>') {
            *end = k + 1;
            return true;
        }
        // The self-closing form is not reported to the caller, which handles "<b/>" just like
        // "<b>".
        if (s[k] == '/' && k + 1 < s.size() && s[k + 1] == '>') {
            *end = k + 2;
            return true;
        }
        Attribute a;
        while (k < s.size() && !IsWhite(s[k]) && s[k] != '=' && s[k] != '>')
            a.name.push_back(Lower(s[k])), ++k;
        while (k < s.size() && IsWhite(s[k]))
            ++k;
        if (a.name.empty() || k >= s.size() || s[k] != '=')
            return false;
        ++k;
        while (k < s.size() && IsWhite(s[k]))
            ++k;
        if (k >= s.size() || (s[k] != '"' && s[k] != '\''))
            return false;
        // The value runs to the same kind of quote, so it may hold '>' and the other kind.
        const char16_t quote = s[k++];
        const size_t close = s.find(quote, k);
        if (close == std::u16string::npos)
            return false;
        // Decoded after the closing quote is found, so that an encoded quote inside the value does
        // not end it.
        a.value = DecodeEntities(s.substr(k, close - k));
        k = close + 1;
        tag->attributes.push_back(std::move(a));
    }
}

// An XML declaration, a document type or a CDATA section at `i` ('<'): 1 with its text (the
// whole declaration, the section's content) as the tag's name, 0 for none, -1 when it does not
// end. They are read as tags that name nothing the reader knows.
int32_t ReadSpecialToken(const std::u16string& s, size_t i, Tag* tag, size_t* end)
{
    // The text runs from..nameEnd; the token ends at `after`.
    size_t from = i, close = std::u16string::npos, nameEnd = 0, after = 0;
    if (s.compare(i, 5, u"<?xml") == 0) {
        close = s.find(u"?>", i + 5);
        // When nothing was found these unsigned sums wrap round, but the npos test below returns
        // before they are used.
        nameEnd = after = close + 2;
    } else if (s.compare(i, 9, u"<!DOCTYPE") == 0) {
        // Its internal subset may hold brackets of its own.
        int32_t depth = 0;
        // In "<!DOCTYPE a [<!ELEMENT b>]>" the inner '<' raises depth to 1, its '>' finds 1 and
        // lowers it to 0, and the last '>' finds 0 and closes the declaration.
        for (size_t k = i + 9; k < s.size() && close == std::u16string::npos; ++k) {
            if (s[k] == '<')
                ++depth;
            else if (s[k] == '>' && depth-- == 0)
                close = k;
        }
        nameEnd = after = close + 1;
    } else if (s.compare(i, 9, u"<![CDATA[") == 0) {
        from = i + 9;
        close = s.find(u"]]>", from);
        nameEnd = close;
        after = close + 3;
    } else {
        return 0;
    }
    if (close == std::u16string::npos)
        return -1;
    for (size_t k = from; k < nameEnd; ++k)
        tag->name.push_back(char(s[k] < 128 ? s[k] : '?'));
    *end = after;
    return 1;
}

} // namespace

// One pass over the text, with caretCharFormat and caretParaFormat as the working state: opening
// tags save them on the stack and change them, text is appended with them, closing tags bring them
// back. A damaged token records its '<' in htmlErrorAt_ and leaves the loop with the text so far
// in place.
void EditText::ReadHtml(const std::u16string& text)
{
    const int32_t v = movieVersion_;
    // 1. The definition's formats start the text.
    if (character_ && (character_->Data() || v <= 7))
        ApplyDefinitionFormat(&caretCharFormat, &caretParaFormat);
    // Before version 8 the text starts left-aligned whatever the definition says.
    if (v < 8)
        caretParaFormat.align = 0;
    std::vector<Node> stack;
    // Saves the formats as they are now, so a branch has to push before it changes them; otherwise
    // the closing tag would restore the changed ones.
    auto push = [&](const std::string& name) { stack.push_back(Node{name, caretCharFormat, caretParaFormat, 0}); };
    auto pop = [&] {
        if (stack.empty())
            return false;
        caretCharFormat = stack.back().cf;
        caretParaFormat = stack.back().pf;
        stack.pop_back();
        return true;
    };
    // Closing tags are matched against the innermost open tag alone. In "<b><i>x</b>" the "/b"
    // finds "i" on top, pops nothing, and the text after it is still bold and italic.
    auto topIs = [&](const char* name) { return !stack.empty() && EqualsNoCase(stack.back().name, name); };
    auto hidden = [&] { return !stack.empty() && stack.back().state == 2; };
    auto insert = [&](const std::u16string& s) { AppendText(s, caretCharFormat, caretParaFormat); };
    // Up to version 6 a break goes into any field; from version 7 a single-line field drops it.
    // Hidden text is not checked here, so callers that care ask hidden() first.
    auto lineBreak = [&] {
        if (v <= 6 || (flags & kMultiline))
            insert(u"\n");
    };
    // Walks back over empty lines to the last stored character; 0 when there is no text yet.
    auto lastChar = [&]() -> uint16_t {
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
            if (!it->chars.empty())
                return it->chars.back().code;
        }
        return 0;
    };
    // A style of the sheet into the caret formats; its display goes to the top node.
    auto style = [&](const std::string& selector, bool isTag) {
        // The tag's node must already be on the stack, or the display would land on the enclosing
        // tag and hide or show the wrong text. A selector the sheet lacks leaves both formats and
        // node alone.
        int32_t display = 0;
        if (!ApplyStyle(selector, isTag, &display))
            return false;
        if (!stack.empty())
            stack.back().state = display;
        return true;
    };
    auto classStyle = [&](const Tag& t) {
        const std::u16string* c = t.Find("class");
        return c && style(ToUtf8(*c), false);
    };
    // An image: its record, and the space that stands for it carrying the tag's HTML, which
    // the writer gives back.
    bool firstImage = true;
    auto readImage = [&](const Tag& t, const std::u16string& src) {
        InlineObject o;
        // Taken before the space is inserted, so it is the index that space will get.
        o.position = textLength_;
        o.source = src;
        // Matches anywhere in the source, in these exact spellings: "photo.JPG?x=1" counts as
        // external, "photo.Jpg" does not.
        for (const char* ext : {".jpg", ".swf", ".JPG", ".SWF", ".png", ".PNG", ".gif", ".GIF"})
            o.isExternal = o.isExternal || src.find(std::u16string(ext, ext + 4)) != std::u16string::npos;
        o.atStart = firstImage;
        firstImage = false;
        // Each piece added below begins with the quote that closes the value before it, and the
        // end adds the last one. A source of a.png with a width of 20 gives <IMG SRC="a.png"
        // WIDTH="20">.
        std::u16string html = u"<IMG SRC=\"" + src;
        auto integer = [&](const char* name, const char16_t* piece, int32_t* field) {
            int64_t value = 0;
            // The number as read, not the attribute's text, goes into both the record and the
            // HTML: "20px" is written back as 20. An attribute without a leading number is left
            // out of both.
            if (const std::u16string* a = t.Find(name); a && LenientInt(*a, 10, &value)) {
                *field = int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
                html += piece + std::u16string(ToUtf16(std::to_string(*field)));
            }
        };
        integer("width", u"\" WIDTH=\"", &o.width);
        integer("height", u"\" HEIGHT=\"", &o.height);
        if (const std::u16string* a = t.Find("alt")) {
            o.alt = *a;
            html += u"\" ALT=\"" + *a;
        }
        if (const std::u16string* a = t.Find("id")) {
            o.id = *a;
            html += u"\" ID=\"" + *a;
        }
        if (const std::u16string* a = t.Find("align")) {
            o.align = *a == u"right" ? 1 : 0;
            html += o.align ? u"\" ALIGN=\"right" : u"\" ALIGN=\"left";
        }
        integer("vspace", u"\" VSPACE=\"", &o.vspace);
        integer("hspace", u"\" HSPACE=\"", &o.hspace);
        if (const std::u16string* a = t.Find("checkpolicyfile")) {
            std::string lower;
            for (char16_t c : *a) lower.push_back(Lower(c));
            if (lower == "true") {
                o.checkPolicyFile = true;
                html += u"\" CHECKPOLICYFILE=\"true";
            }
        }
        // An image inside a link takes over the link and its target from the formats in force.
        if (!caretCharFormat.url.empty()) o.url = Utf8ToUnits(caretCharFormat.url);
        if (!caretCharFormat.target.empty()) o.target = Utf8ToUnits(caretCharFormat.target);
        html += u"\">";
        // Must be asked before the push, since the new node starts with state 0 and would make a
        // hidden image look shown. A hidden image still gets its record, but no space.
        const bool shown = !hidden();
        push("img");
        // Between push and pop, so that the tag and the small size stay on the one space and do
        // not reach the text after it.
        caretCharFormat.imageTag = html;
        caretCharFormat.size = -40;
        if (shown) insert(u" ");
        pop();
        o.serial = ++inlineSerial_;
        inlineObjects_.push_back(std::move(o));
    };
    // A nameless bottom node keeps the starting formats; the closing tag of a named element does
    // not match it.
    push(std::string());
    // The character format the paragraph's break will take. "/font" and "/span" store theirs here
    // before popping, so in <p><font size="20">x</font></p> the break gets size 20 and not the
    // size outside the font tag.
    CharFormat snapshot = caretCharFormat;
    // Set by "p" and by tags the sheet styles, cleared once the break is written, so a second
    // "</p>" in a row adds no second break.
    bool paragraphOpen = false;
    // Tells the closing tag that a style is in force, in which case the break takes the formats at
    // that point instead of an older snapshot.
    bool styleApplied = false;
    const bool lifted = LargeSizesAllowed();

    size_t i = 0;
    while (i < text.size()) {
        // 2. Text up to the next tag.
        if (text[i] != '<') {
            size_t k = text.find(u'<', i);
            if (k == std::u16string::npos)
                k = text.size();
            std::u16string run = text.substr(i, k - i);
            i = k;
            bool white = true;
            for (char16_t c : run)
                white = white && IsWhite(c);
            // In versions 6 and 7 blanks between tags, such as the indentation of the source, add
            // no text. Leaving before firstImage is cleared means they do not count as text before
            // an image either.
            if ((v == 6 || v == 7) && white)
                continue;
            // Text before it, even text that is hidden or condensed away, keeps an image from
            // leading the field; tags (a line break among them) do not.
            firstImage = false;
            if (hidden())
                continue;
            // Condensed before the entities are decoded: an encoded blank stays.
            if (condenseWhite) {
                run = CondensedWhite(run);
                // From version 8 no blank opens a line or follows one.
                const bool afterWhite = lines_.empty() || lines_.back().chars.empty() ||
                                        IsWhite(char16_t(lines_.back().chars.back().code));
                // A line end counts as a blank here, so after "a<br>" the run " b" is appended as
                // "b".
                if (v >= 8 && afterWhite && !run.empty() && run[0] == u' ')
                    run.erase(0, 1);
            }
            insert(DecodeEntities(run));
            continue;
        }
        // 3. Comments and declarations are skipped whole.
        if (text.compare(i, 4, u"<!--") == 0) {
            // Searching from behind the opening keeps its own dashes from serving as the end, so
            // "<!-->" alone does not close.
            const size_t close = text.find(u"-->", i + 4);
            if (close == std::u16string::npos) {
                htmlErrorAt_ = int32_t(i);
                break;
            }
            i = close + 3;
            continue;
        }
        Tag tag;
        size_t end = 0;
        if (const int32_t special = ReadSpecialToken(text, i, &tag, &end); special < 0) {
            htmlErrorAt_ = int32_t(i);
            break;
        } else if (special == 0 && !ReadTag(text, i + 1, &tag, &end)) {
            htmlErrorAt_ = int32_t(i);
            break;
        }
        // Moved on before the tag is handled, so each branch below may continue or fall through
        // without looping on the same tag.
        i = end;
        const std::string& n = tag.name;
        if (!n.empty() && (n[0] == '!' || n[0] == '?'))
            continue;
        // 4. The tags.
        if (EqualsNoCase(n, "p")) {
            push(n);
            // The sheet's "body" style is a fallback, tried when it has none for "p". The class
            // goes on after that, and the align attribute last, so the more specific setting wins.
            styleApplied = style("p", true) || style("body", true);
            if (classStyle(tag))
                styleApplied = true;
            if (const std::u16string* a = tag.Find("align")) {
                const std::string value = ToUtf8(*a);
                // A value that is none of these, "left" included, sets 0 and so overrides an
                // alignment from the sheet.
                caretParaFormat.align = EqualsNoCase(value, "right")     ? 1
                                        : EqualsNoCase(value, "center")  ? 2
                                        : EqualsNoCase(value, "justify") ? 3
                                                                         : 0;
            }
            paragraphOpen = true;
        } else if (EqualsNoCase(n, "/p")) {
            if (styleApplied) {
                snapshot = caretCharFormat;
                styleApplied = false;
            }
            // The snapshot goes in before the push, so the pop gives it back, and it stays in
            // force if "p" is not the innermost open tag. Otherwise the pop below returns to the
            // formats from before the paragraph.
            if (paragraphOpen) {
                // The paragraph's break even when hidden, by the version's line-break rule.
                caretCharFormat = snapshot;
                push(std::string());
                lineBreak();
                pop();
            }
            paragraphOpen = false;
            if (topIs("p"))
                pop();
        } else if (EqualsNoCase(n, "br")) {
            if (!hidden())
                lineBreak();
        } else if (EqualsNoCase(n, "sbr")) {
            if (!hidden())
                insert(u"\r");
        } else if (EqualsNoCase(n, "a")) {
            push(n);
            // "a" applies first, then the class, with "a:link" used when no class style was found.
            // The address is set afterwards.
            style("a", true);
            if (!classStyle(tag))
                style("a:link", true);
            if (const std::u16string* a = tag.Find("href")) {
                caretCharFormat.url = ToUtf8(*a);
                // Counted in bytes of UTF-8, not characters, as is the limit of 31 on the target.
                if (v <= 7 && caretCharFormat.url.size() > 128)
                    caretCharFormat.url.resize(128);
            }
            if (const std::u16string* a = tag.Find("target"))
                caretCharFormat.target = ToUtf8(*a).substr(0, 31);
        } else if (EqualsNoCase(n, "font")) {
            push(n);
            if (const std::u16string* a = tag.Find("face"))
                caretCharFormat.SetFont(ToUtf8(*a));
            if (const std::u16string* a = tag.Find("color")) {
                int64_t value = 0;
                // Without the '#' the color is ignored. The alpha byte is forced to full:
                // "#FF0000" becomes 0xFFFF0000.
                if (!a->empty() && (*a)[0] == '#' && LenientInt(a->substr(1), 16, &value))
                    caretCharFormat.color = uint32_t(value) | 0xFF000000u;
            }
            if (const std::u16string* a = tag.Find("size")) {
                int64_t value = 0;
                if (LenientInt(*a, 10, &value)) {
                    int64_t twips = value * 20;
                    // A sign makes the size relative to the current one: "+2" on 240 twips gives
                    // 40 + 240 = 280. The sign must be the very first unit; with a blank before it
                    // the number is taken as absolute.
                    if (!a->empty() && ((*a)[0] == '+' || (*a)[0] == '-'))
                        twips += caretCharFormat.SizeTwips();
                    if (!lifted && twips > 2540)
                        twips = 2540;
                    // Sizes 1 to 32767 in twips. The negative sign in the stored value marks a
                    // size given in twips, as in the image's -40 above.
                    twips = std::clamp<int64_t>(twips, 20, 0x7FFF * 20);
                    caretCharFormat.size = -int32_t(twips);
                }
            }
            if (v >= 8) {
                if (const std::u16string* a = tag.Find("letterspacing")) {
                    // A value that does not read as a number leaves the spacing as it was.
                    const std::string number = ToUtf8(*a);
                    char* stop = nullptr;
                    const double value = std::strtod(number.c_str(), &stop);
                    // Infinities and NaN are refused and the rest is clamped before the
                    // conversion, so the result fits the integer. "1.5" gives 30 twips.
                    if (stop != number.c_str() && std::isfinite(value))
                        caretCharFormat.letterSpacing = int32_t(std::nearbyint(std::clamp(value, -1e6, 1e6) * 20));
                }
                if (const std::u16string* a = tag.Find("kerning")) {
                    int64_t value = 0;
                    // "true" or a nonzero number turns kerning on and "0" turns it off; other
                    // words, "false" among them, leave it as it was.
                    if (EqualsNoCase(ToUtf8(*a), "true"))
                        caretCharFormat.style |= CharFormat::kKerning;
                    else if (LenientInt(*a, 10, &value))
                        caretCharFormat.style = value ? (caretCharFormat.style | CharFormat::kKerning)
                                                      : (caretCharFormat.style & ~CharFormat::kKerning);
                }
            }
        } else if (EqualsNoCase(n, "b") || EqualsNoCase(n, "i") || EqualsNoCase(n, "u")) {
            push(n);
            caretCharFormat.style |= EqualsNoCase(n, "b")   ? CharFormat::kBold
                                     : EqualsNoCase(n, "i") ? CharFormat::kItalic
                                                            : CharFormat::kUnderline;
        } else if (EqualsNoCase(n, "/b") || EqualsNoCase(n, "/i") || EqualsNoCase(n, "/a") || EqualsNoCase(n, "/u") ||
                   EqualsNoCase(n, "/textformat")) {
            if (topIs(n.c_str() + 1))
                pop();
        } else if (EqualsNoCase(n, "/font") || EqualsNoCase(n, "/span")) {
            // Taken before the pop and even when the tag does not match, so the coming paragraph
            // break sees the formats the text just had.
            snapshot = caretCharFormat;
            if (topIs(n.c_str() + 1))
                pop();
        } else if (EqualsNoCase(n, "li")) {
            // An item starts on its own line, but no empty line is made when the text is empty or
            // already ends in a break.
            if (textLength_ != 0 && lastChar() != 10 && lastChar() != 13 && !hidden())
                lineBreak();
            push(n);
            // Kept in a variable so that the tag's style is applied before the class and neither
            // call is skipped by the "or".
            const bool byTag = style("li", true);
            styleApplied = classStyle(tag) || byTag;
            caretParaFormat.bullet = true;
        } else if (EqualsNoCase(n, "/li")) {
            if (styleApplied) {
                snapshot = caretCharFormat;
                styleApplied = false;
            }
            if (topIs("li")) {
                // Before the pop, so that the break still carries the item's formats and its
                // bullet.
                if (!hidden())
                    lineBreak();
                pop();
            }
        } else if (EqualsNoCase(n, "textformat")) {
            push(n);
            struct {
                const char* name;
                int32_t ParaFormat::*field;
            } const kFields[] = {{"leftmargin", &ParaFormat::leftMargin},
                                 {"rightmargin", &ParaFormat::rightMargin},
                                 {"indent", &ParaFormat::indent},
                                 {"blockindent", &ParaFormat::blockIndent},
                                 {"leading", &ParaFormat::leading}};
            for (const auto& f : kFields) {
                int64_t value = 0;
                // Whole points become twips, clamped before the multiplication; negative values
                // are allowed. An attribute that does not read as a number keeps the inherited
                // setting.
                if (const std::u16string* a = tag.Find(f.name); a && LenientInt(*a, 10, &value))
                    caretParaFormat.*f.field = int32_t(std::clamp<int64_t>(value, -0x7FFF, 0x7FFF) * 20);
            }
            if (const std::u16string* a = tag.Find("tabstops"))
                caretParaFormat.SetTabStopsFromText(ToUtf8(*a));
        } else if (EqualsNoCase(n, "tab")) {
            if (!hidden())
                insert(u"\t");
        } else if (EqualsNoCase(n, "span")) {
            push(n);
            classStyle(tag);
        } else if (!n.empty() && n[0] == '/') {
            // Closing a tag the sheet styled: an inline one keeps its formats for the text
            // after it, a block ends its paragraph.
            if (topIs(n.c_str() + 1) && stack.back().state == 3) {
                pop();
            } else if (topIs(n.c_str() + 1) && stack.back().state == 1) {
                snapshot = caretCharFormat;
                pop();
            } else if (topIs(n.c_str() + 1)) {
                if (styleApplied) {
                    snapshot = caretCharFormat;
                    styleApplied = false;
                }
                if (paragraphOpen) {
                    caretCharFormat = snapshot;
                    push(std::string());
                    // Inserted directly instead of through lineBreak, so the end of a styled block
                    // breaks the line in a single-line field of any version.
                    insert(u"\n");
                    pop();
                    paragraphOpen = false;
                }
                pop();
            }
        } else if (EqualsNoCase(n, "img")) {
            if (const std::u16string* src = tag.Find("src"); src && v >= 7)
                readImage(tag, *src);
        } else if (!n.empty()) {
            // Any other tag counts only when the sheet has a style for it.
            push(n);
            // Pushed before the lookup because style() writes the display to the top node. A tag
            // without a style is popped again at once, so its closing tag later finds no match and
            // does nothing.
            if (style(n, true)) {
                styleApplied = true;
                paragraphOpen = true;
            } else {
                stack.back().state = 3;
                pop();
            }
        }
    }
    // What unclosed tags changed stays in the caret formats.
}
