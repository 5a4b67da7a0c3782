// Replacing and splitting with a regular expression. Positions are byte offsets into
// the subject's UTF-8 form; output is built as UTF-8 and decoded once at the end.
#include <algorithm>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/CompiledRegExp.h"
#include "vm/builtins/RegExpObject.h"
#include "vm/builtins/RegExpThreadMark.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"

namespace corvex {

namespace {

// Bytes of the UTF-8 character whose lead byte is b.
int32_t charLength(uint8_t b) {
    // Goes by the lead byte alone, so b must not be a continuation byte: 0xC3 gives 2, 0xE2 gives
    // 3, 0xF0 gives 4.
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The replacement text with its $ forms expanded for one match.
void expand(std::string& out, const char* repl, int32_t replLength, const char* subject, int32_t subjectLength,
            const size_t* ov, uint32_t pairs) {
    const int32_t start = int32_t(ov[0]), end = int32_t(ov[1]);
    for (int32_t k = 0; k < replLength;) {
        const char ch = repl[k];
        // A $ at the very end has nothing after it to select a form and is copied as it is.
        if (ch != '$' || k + 1 >= replLength) {
            out += ch;
            k++;
            continue;
        }
        const char next = repl[k + 1];
        if (next == '$') {
            out += '$';
        } else if (next == '&') {
            out.append(subject + start, size_t(end - start));
        } else if (next == '`') {
            out.append(subject, size_t(start));
        } else if (next == '\'') {
            out.append(subject + end, size_t(subjectLength - end));
        } else if (isDigit(next)) {
            uint32_t n = uint32_t(next - '0');
            // Two digits are taken together only if such a group exists. With 3 pairs (groups 1
            // and 2), $12 is group 1 followed by the character 2; with 13 pairs it is group 12.
            if (k + 2 < replLength && isDigit(repl[k + 2])) {
                const uint32_t two = n * 10 + uint32_t(repl[k + 2] - '0');
                if (two < pairs) n = two;
            }
            // A number without a group writes only the $ here, and its digits follow as ordinary
            // text: $5 with 3 pairs stays $5.
            if (n < 1 || n >= pairs) {
                out += '$';
                k++;
                continue;
            }
            // An unset group expands to nothing.
            if (ov[2 * n] != PCRE2_UNSET) out.append(subject + ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
            k += n >= 10 ? 3 : 2;
            continue;
        } else {
            out += '$';
            k++;
            continue;
        }
        k += 2;
    }
}

}  // namespace

String* RegExpObject::replace(String* subject, String* replacement) {
    AvmCore* c = core();
    // A pattern that did not compile matches nothing, so the subject itself is the answer.
    if (!isValid()) return subject;
    std::string out;
    {
        RegExpThreadMark mark(toplevel());
        StringUTF8Buffer utf8(subject);
        StringUTF8Buffer repl(replacement);
        const char* s = utf8.c_str();
        const int32_t length = utf8.length();
        PcreRegex::MatchState state;
        int32_t p = 0;
        while (p <= length) {
            const int n = regex()->match(s, size_t(length), size_t(p), PcreRegex::kNoUtfCheck, &state);
            if (n <= 0) break;
            const size_t* ov = state.ovector;
            out.append(s + p, ov[0] - size_t(p));
            expand(out, repl.c_str(), repl.length(), s, length, ov, state.pairCount);
            const bool empty = ov[1] == ov[0];
            p = int32_t(ov[1]);
            if (empty) {
                if (!m_global) break;
                if (p == length) {
                    p++;
                    break;
                }
                // After an empty match the next character is copied and stepped over, since a
                // search from the same p would find the same empty match forever. A whole
                // character is taken so that p stays on a boundary, which kNoUtfCheck relies on.
                const int32_t step = charLength(uint8_t(s[p]));
                out.append(s + p, size_t(step));
                p += step;
            }
            if (!m_global) break;
        }
        if (p < length) out.append(s + p, size_t(length - p));
        state.release();
    }
    return c->newStringUTF8(out.data(), int32_t(out.size()));
}

String* RegExpObject::replace(String* subject, ScriptObject* function) {
    AvmCore* c = core();
    if (!isValid()) return subject;
    std::string out;
    Exception* thrown = nullptr;
    {
        RegExpThreadMark mark(toplevel());
        IndexableUTF8Buffer utf8(subject);
        const char* s = utf8.c_str();
        const int32_t length = utf8.length();
        PcreRegex::MatchState state;
        int32_t p = 0;
        // Searches start only before the end, so an empty subject never reaches the function. A
        // match can still lie at the end: /$/ on "ab" calls it once, with index 2.
        while (p < length) {
            const int n = regex()->match(s, size_t(length), size_t(p), PcreRegex::kNoUtfCheck, &state);
            if (n <= 0) break;
            const size_t* ov = state.ovector;
            out.append(s + p, ov[0] - size_t(p));
            // The arguments live on the collector's side stack, where the collector sees
            // them while the function runs: receiver, match, groups, index, subject.
            const int32_t argc = n + 2;
            GC::AllocaMark argMark;
            // For n = 2 (the match and one group) argc is 4 and five atoms are pushed, since argc
            // does not count the receiver in argv[0].
            Atom* argv = static_cast<Atom*>(GC::allocaPush(gc(), sizeof(Atom) * size_t(argc + 1), argMark));
            argv[0] = undefinedAtom;
            for (int i = 0; i < n; i++) {
                // The function gets the empty string for an unset group, where the Array from
                // execAt holds undefined.
                argv[i + 1] = ov[2 * i] == PCRE2_UNSET
                                  ? c->emptyString()->toAtom()
                                  : c->newStringUTF8(s + ov[2 * i], int32_t(ov[2 * i + 1] - ov[2 * i]))->toAtom();
            }
            argv[n + 1] = c->intToAtom(utf8.toIndex(int32_t(ov[0])));
            argv[n + 2] = subject->toAtom();
            String* result = nullptr;
            String** resultSlot = &result;
            // An exception is held back here and thrown again only after the side stack is popped,
            // state released and the block with its buffers left; letting it pass straight through
            // would skip the pop and the release.
            thrown = catchException(c, [&]() { *resultSlot = c->string(function->call(argc, argv)); });
            GC::allocaPopTo(gc(), argMark.top);
            if (thrown) break;
            StringUTF8Buffer text(result);
            out.append(text.c_str(), size_t(text.length()));
            const bool empty = ov[1] == ov[0];
            p = int32_t(ov[1]);
            if (empty) {
                if (!m_global || p >= length) break;
                const int32_t step = charLength(uint8_t(s[p]));
                out.append(s + p, size_t(step));
                p += step;
            }
            if (!m_global) break;
        }
        if (!thrown && p < length) out.append(s + p, size_t(length - p));
        state.release();
    }
    if (thrown) c->throwException(thrown);
    return c->newStringUTF8(out.data(), int32_t(out.size()));
}

ArrayObject* RegExpObject::split(String* subject, uint32_t limit) {
    AvmCore* c = core();
    ArrayObject* out = newArray(0);
    if (limit == 0) return out;
    IndexableUTF8Buffer utf8(subject);
    const char* s = utf8.c_str();
    const int32_t length = utf8.length();
    uint32_t count = 0;
    // Match positions are bytes while substring takes string indices, hence the conversion.
    auto piece = [&](int32_t from, int32_t to) {
        return subject->substring(c, utf8.toIndex(from), utf8.toIndex(to))->toAtom();
    };
    // An empty pattern is handled apart because the loop below ends at an empty match. Here each
    // UTF-8 character becomes one piece.
    if (m_source->length() == 0) {
        for (int32_t p = 0; p < length && count < limit;) {
            const int32_t step = std::min(charLength(uint8_t(s[p])), length - p);
            out->setUintProperty(count++, c->newStringUTF8(s + p, step)->toAtom());
            p += step;
        }
        return out;
    }
    int32_t lastEnd = 0;
    MatchResult where;
    while (count < limit) {
        ArrayObject* found = execAt(subject, utf8, lastEnd, &where);
        if (!found) break;
        const int32_t end = where.position + where.length;
        if (where.length == 0 || end > length) break;
        out->setUintProperty(count++, piece(lastEnd, where.position));
        const uint32_t groups = found->getLength();
        // Groups go between the pieces and count toward limit: "a1b2c" split by /(\d)/ gives a, 1,
        // b, 2, c, and with limit 2 just a, 1.
        for (uint32_t g = 1; g < groups && count < limit; g++) out->setUintProperty(count++, found->getUintProperty(g));
        lastEnd = end;
    }
    // The text after the last separator, or the whole subject if none matched. It is empty when
    // the subject ends with a separator: "a," split by /,/ gives "a" and "".
    if (count < limit && lastEnd <= length) out->setUintProperty(count++, piece(lastEnd, length));
    return out;
}

}  // namespace corvex
