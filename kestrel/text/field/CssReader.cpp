/*
 * Reads style sheet text into rules of selectors and declarations, and interprets single values.
 * ReadCss makes one pass over the text, with CssSkipSpace stepping over blanks and comments and
 * CssCamelCase turning property names into their script form. The font family and colour functions
 * stand apart from it and take a value's text. CssReading selects between parsing variants that
 * differ in how they treat case, comments and early ends.
 */
#include "kestrel/text/field/CssReader.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {

bool CssSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Whitespace and comments; an unterminated comment runs to the end.
const char* CssSkipSpace(const char* p)
{
    for (;;) {
        while (CssSpace(*p))
            ++p;
        if (p[0] != '/' || p[1] != '*')
            return p;
        const char* end = std::strstr(p + 2, "*/");
        p = end ? end + 2 : p + std::strlen(p);
    }
}

// font-size -> fontSize: each '-' goes and the letter after it is upper-cased.
std::string CssCamelCase(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // A '-' at the very end has no letter to raise and stays in the name.
        if (name[i] == '-' && i + 1 < name.size()) {
            out += char(std::toupper(static_cast<unsigned char>(name[++i])));
            continue;
        }
        out += name[i];
    }
    return out;
}

} // namespace

// Returns nullopt for text it cannot parse, dropping rules already read. Some early ends are
// accepted instead and return what was read so far, including the rule in progress.
std::optional<std::vector<CssRule>> ReadCss(const std::string& text, CssReading reading)
{
    constexpr size_t kMaxSelectors = 16;
    std::vector<CssRule> rules;
    const char* p = text.c_str();
    for (;;) {
        p = CssSkipSpace(p);
        if (!*p)
            return rules;
        // The reference stays valid because no rule is added until this one is finished.
        CssRule& rule = rules.emplace_back();
        // The selector list.
        for (;;) {
            p = CssSkipSpace(p);
            const char* start = p;
            while (*p && !CssSpace(*p) && *p != ',' && *p != '{')
                ++p;
            // In this reading a text that ends after a comma in the selector list is accepted, and
            // its last rule has no declarations.
            if (!*p && reading.as3 && p == start && !rule.selectors.empty())
                return rules;
            // Fails when the text ends before a '{' or when a seventeenth selector begins.
            if (!*p || rule.selectors.size() == kMaxSelectors)
                return std::nullopt;
            std::string& selector = rule.selectors.emplace_back(start, p);
            if (reading.as3)
                for (char& c : selector)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
            p = CssSkipSpace(p);
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p == '{') {
                ++p;
                break;
            }
            // Anything but a comma or brace after a selector fails, so "p a {" with a blank inside
            // is refused.
            return std::nullopt;
        }
        // The declarations.
        for (;;) {
            // This matters only right after the '{', because the skip at the end of each
            // declaration takes comments in both readings.
            p = reading.commentsInBlocks ? CssSkipSpace(p) : p;
            if (reading.as3) {
                if (!*p)
                    return rules;
                if (*p == '}') {
                    ++p;
                    break;
                }
                while (CssSpace(*p))
                    ++p;
                if (!*p)
                    return std::nullopt;
            } else {
                while (CssSpace(*p))
                    ++p;
                if (!*p)
                    return rules;
                if (*p == '}') {
                    ++p;
                    break;
                }
            }
            const char* start = p;
            while (*p && !CssSpace(*p) && *p != ':')
                ++p;
            // Unlike an end between declarations, an end inside one is an error: "a{color:red;"
            // gives a rule, "a{color:red" gives nullopt.
            if (!*p)
                return std::nullopt;
            const char* nameEnd = p;
            p = CssSkipSpace(p);
            if (*p != ':')
                return std::nullopt;
            // The ActionScript 3 reading keeps what stood before the colon in the name, so a
            // name followed by a blank is one no format knows.
            std::string name = CssCamelCase(std::string(start, reading.as3 ? p : nameEnd));
            p = CssSkipSpace(p + 1);
            start = p;
            // A line break ends a value just as ';' does. The value keeps trailing blanks, and a
            // '}' is left for the top of the loop to close the block.
            while (*p && *p != '\n' && *p != '\r' && *p != ';' && *p != '}')
                ++p;
            if (!*p)
                return std::nullopt;
            rule.declarations.emplace_back(std::move(name), std::string(start, p));
            if (*p == ';')
                ++p;
            p = CssSkipSpace(p);
        }
    }
}

// Builds a comma-separated list without blanks after the commas, replacing three generic names
// whatever their case: "Times New", SERIF in the text becomes Times New,_serif. Empty names are
// dropped.
std::string CssFontFamily(const std::string& text)
{
    std::vector<std::string> names;
    const char* p = text.c_str();
    for (;;) {
        while (CssSpace(*p))
            ++p;
        if (!*p)
            break;
        std::string name;
        if (*p == '"') {
            const char* start = ++p;
            while (*p && *p != '"')
                ++p;
            name.assign(start, p);
            if (*p == '"')
                ++p;
            while (CssSpace(*p))
                ++p;
            // Other text after a closing quote ends the list, and the quoted name just read is
            // dropped with it.
            if (*p && *p != ',')
                break;
        } else {
            const char* start = p;
            while (*p && *p != ',')
                ++p;
            name.assign(start, p);
        }
        if (!name.empty()) {
            if (strcasecmp(name.c_str(), "sans-serif") == 0)
                name = "_sans";
            else if (strcasecmp(name.c_str(), "serif") == 0)
                name = "_serif";
            else if (strcasecmp(name.c_str(), "mono") == 0)
                name = "_typewriter";
            names.push_back(name);
        }
        if (*p == ',')
            ++p;
    }
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

// Accepts only '#' and exactly six hex digits, and leaves *rgb alone otherwise. Checking the
// digits first means stoul has no input it could throw on.
bool CssColor(const std::string& text, uint32_t* rgb)
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    for (size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    *rgb = uint32_t(std::stoul(text.substr(1), nullptr, 16));
    return true;
}

// The lenient counterpart of CssColor: one to six digits are read as a plain number, so "#F00" is
// 0x000F00 and is not expanded. Bad input gives 0, the same as black.
uint32_t CssColorValue(const std::string& text)
{
    if (text.empty() || text[0] != '#')
        return 0;
    uint32_t value = 0;
    size_t i = 1;
    for (; i < text.size() && i <= 6 && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    // Only blanks may follow the digits; a seventh digit makes the result 0.
    for (; i < text.size(); ++i)
        if (!CssSpace(text[i]))
            return 0;
    return value;
}
