/*
 * Turns a script's reference to a variable, written with dots, slashes, a colon or a level name,
 * into one fixed text. BuildCanonicalPath starts from the names leading down to the clip, then
 * applies in order the components that SplitComponents cuts from the text: each may change the
 * level, drop the last name or add one. What is left is joined behind the level, so `../x` read
 * from the clip `menu/item` in level 0 gives `_level0/menu:x`.
 */
#include "kestrel/player/VariablePaths.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/KestrelString.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

constexpr size_t kMaxComponent = 127;
constexpr size_t kMaxComponents = 256;

bool Same(const std::string& a, const char* b, bool caseSensitive) { return StrEqualCase(a.c_str(), b, caseSensitive); }

// The rest of `s` after `prefix`, or null.
const char* After(const std::string& s, const char* prefix, bool caseSensitive)
{
    const size_t n = std::strlen(prefix);
    if (s.size() < n)
        return nullptr;
    const bool same = caseSensitive ? std::strncmp(s.c_str(), prefix, n) == 0 : StrIPrefix(s.c_str(), prefix) != nullptr;
    return same ? s.c_str() + n : nullptr;
}

// An optional '-' and the decimal digits up to the first other character; none read as 0.
int64_t LevelDigits(const char* p)
{
    const bool negative = *p == '-';
    if (negative)
        ++p;
    int64_t n = 0;
    // Clamping after each digit keeps n * 10 inside 64 bits and the result inside int32_t, so the
    // caller's cast holds for a number of any length.
    for (; *p >= '0' && *p <= '9'; ++p)
        n = std::min<int64_t>(n * 10 + (*p - '0'), INT32_MAX);
    return negative ? -n : n;
}

std::vector<std::string> SplitComponents(const char* text, bool dotsAreSeparators)
{
    std::vector<std::string> parts;
    std::string current;
    auto end = [&] {
        // Empty runs are dropped, so `a//b/` gives just a and b.
        if (!current.empty())
            parts.push_back(std::move(current));
        current.clear();
    };
    for (const char* p = text; *p;) {
        const char c = *p;
        if (c == '/') {
            end();
            // From the first slash on, dots belong to names: `a.b/c.d` gives a, b and c.d.
            dotsAreSeparators = false;
            ++p;
        } else if (c == ':' && p[1] != '/') {
            // A colon that starts a component is dropped; "a:/b" keeps its colon.
            end();
            ++p;
        } else if (c == '.' && dotsAreSeparators) {
            // Two dots are ordinary characters, each counted against the component's length.
            if (p[1] == '.') {
                // p stays put: with the flag now off, the next pass appends this dot, so `a..b`
                // stays one component.
                dotsAreSeparators = false;
            } else {
                end();
                ++p;
            }
        } else if (current.size() == kMaxComponent) {
            end();
        } else {
            current += c;
            ++p;
        }
    }
    end();
    return parts;
}

}  // namespace

std::string BuildCanonicalPath(const SObject* clip, int32_t level, const char* text, const VariablePathRules& rules)
{
    std::vector<std::string> components;
    if (clip) {
        // The names from the level's root down to the clip.
        std::vector<const SObject*> chain;
        const SObject* n = clip;
        // The climb ends at the root character, whose depth is the level; with no root above the
        // clip the level is 0. Either way the clip overrides the `level` argument.
        for (; n && !(n->character && n->character->type == kCharRoot); n = n->parent)
            chain.push_back(n);
        level = n ? n->depth : 0;
        for (size_t i = chain.size(); i-- > 0 && components.size() < kMaxComponents;)
            components.push_back(chain[i]->name);
    }
    if (!text)
        text = "";
    const bool absolute = *text == '/';
    if (absolute) {
        ++text;
        components.clear();
    }
    const bool caseSensitive = rules.caseSensitive;
    const bool underscoreNames = !rules.legacy;
    bool first = true;
    for (std::string& part : SplitComponents(text, !rules.legacy && !absolute)) {
        const bool checkLevel = first && !absolute;
        first = false;
        if (checkLevel) {
            const char* rest = After(part, "_kestrel", caseSensitive);
            if (!rest)
                rest = After(part, "_level", caseSensitive);
            if (rest) {
                // A negative number is no level, so `_level-3` goes on as an ordinary name, while
                // `_levelx` has no digits and reads as level 0.
                if (const int64_t n = LevelDigits(rest); n >= 0) {
                    level = int32_t(n);
                    components.clear();
                    continue;
                }
            }
        }
        if (underscoreNames && Same(part, "_root", caseSensitive)) {
            components.clear();
        } else if (rules.globalAllowed && Same(part, "_global", caseSensitive)) {
            level = kGlobalLevel;
            components.clear();
        } else if (part == ".." || (underscoreNames && Same(part, "_parent", caseSensitive))) {
            // Going up from the level's root stays there.
            if (!components.empty())
                components.pop_back();
        } else if (components.size() < kMaxComponents) {
            components.push_back(std::move(part));
        }
    }
    std::string out = level == kGlobalLevel ? std::string("_global") : "_level" + std::to_string(level);
    for (size_t i = 0; i < components.size(); ++i)
        out += (i + 1 == components.size() ? ":" : "/") + components[i];
    return out;
}
