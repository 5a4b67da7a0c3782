/*
 * Turns a TTML document into cues, and those into WebVTT text, in one pass over the XML tokens.
 * ReadTTMLCues keeps a stack of open elements whose times are already absolute, so a child works
 * out its own span from its parent's entry. Text inside a paragraph is gathered as fragments
 * carrying the time and style of their element; the closing tag of the paragraph cuts these into
 * cues. Named styles are stored while the head is read and looked up when body elements refer to
 * them, and the rates on the root must be known before a time is parsed. Cues are sorted at the
 * end and handed over only if the whole document was read.
 */
#include "mediaengine/parsers/TTMLDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/manifests/XmlTokenizer.h"

namespace {

// Stands for "no known end". Later passes it through instead of adding to it, and finishParagraph
// makes no cue from a fragment that still has it.
constexpr int64_t kNoEnd = INT64_MAX;
// Times beyond this (about 115 days) are taken as malformed rather than overflowing.
constexpr double kLongestNs = 1e16;
// An element that would nest deeper makes the whole read fail; self-closing elements take no place
// on the stack and do not count.
constexpr size_t kDeepest = 64;             // element nesting the reader follows
constexpr size_t kMostFragments = 1024;  // text runs of one paragraph (its cues cost runs x edges)
// Reaching this stops new cues from being added but does not fail the read: the caller gets the
// cues made so far.
constexpr size_t kMostCues = 1 << 20;

// Three-state style flags: -1 inherited, 0 off, 1 on.
struct TextStyle {
    int8_t italic = -1;
    int8_t bold = -1;
    int8_t underline = -1;
    // Lays o on top of this style: flags that o leaves at -1 keep their present value. With italic
    // 1 here and italic 0, bold 1 in o, the result is italic 0, bold 1.
    void Over(const TextStyle& o) {
        if (o.italic >= 0) italic = o.italic;
        if (o.bold >= 0) bold = o.bold;
        if (o.underline >= 0) underline = o.underline;
    }
};

// Time and style are copied from the element, so a fragment stays valid after its element has left
// the stack. A break is a fragment whose text is exactly one newline, which is what
// finishParagraph tests for.
struct Fragment {
    int64_t begin;
    int64_t end;
    std::string text;  // WebVTT-escaped; "\n" for a line break
    TextStyle style;
};

// One element on the stack. begin and end are ns from the document's zero, not offsets from the
// parent, and the defaults leave a root without timing open-ended.
struct Open {
    std::string name;  // local name
    int64_t begin = 0;
    int64_t end = kNoEnd;
    bool seq = false;
    int64_t seqCursor = 0;  // a seq container: where its next child begins
    bool timed = false;     // the element is body, div, p or span (takes part in timing)
    bool preserve = false;  // xml:space="preserve"
    TextStyle style;
};

// The result points into name and lives no longer than it: "tt:p" gives the "p" at its end.
const char* LocalName(const char* name) {
    const char* colon = strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// The attribute by its local name (any prefix), or null; "xml:" attributes go by their full name.
const char* Attribute(const XmlToken& t, const char* local) {
    const char* found = nullptr;
    for (const XmlAttribute* a = t.attributes; a; a = a->next) {
        // Namespace declarations are skipped because their local part is a prefix chosen by the
        // document: xmlns:style would otherwise pass for a style attribute.
        if (strcmp(LocalName(a->name), local) == 0 && strncmp(a->name, "xmlns", 5) != 0) {
            if (!found) found = a->value;  // the list runs backwards: keep the document's last
        }
    }
    return found;
}

// Dropping a surrogate writes nothing, while Decode still steps over the reference, so "&#xD800;"
// disappears from the text.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return;  // a lone surrogate names no character
    UTF8StringBuilder b;
    b.AppendCodePoint(c);
    out.append(b.data, size_t(b.length));
}

// XML's references decoded (an unknown one stays as written).
std::string Decode(const char* text) {
    std::string out;
    for (const char* p = text; *p;) {
        if (*p != '&') {
            out += *p++;
            continue;
        }
        const char* semi = strchr(p, ';');
        // A reference has its semicolon within 12 characters of the ampersand; "&#x10FFFF;" needs
        // 9. Beyond that the ampersand is taken as plain text, as it is when no semicolon follows.
        if (!semi || semi - p > 12) {
            out += *p++;
            continue;
        }
        const std::string name(p + 1, size_t(semi - p - 1));
        uint32_t c = 0;
        if (name == "amp") c = '&';
        else if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        else if (name == "quot") c = '"';
        else if (name == "apos") c = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const char* digits = name.c_str() + (hex ? 2 : 1);
            char* stop = nullptr;
            // With no digits after the prefix, stop remains null and c remains 0. A number too
            // large for strtoul comes back as its maximum and fails the range test below.
            const unsigned long v = *digits ? strtoul(digits, &stop, hex ? 16 : 10) : 0;
            if (stop && *stop == '\0' && v <= 0x10FFFF) c = uint32_t(v);
        }
        // Zero means "not recognised", which also covers "&#0;". One character is copied, and the
        // rest of the reference then follows as ordinary text.
        if (!c) {
            out += *p++;
            continue;
        }
        AppendUtf8(out, c);
        p = semi + 1;
    }
    return out;
}

// Applied after Decode, so a "&lt;" in the document becomes "<" and then "&lt;" again, and cannot
// be mistaken for the <b>, <i> and <u> tags that finishParagraph adds.
void EscapeInto(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal number (digits, optionally a fraction) at p; false without digits.
bool Number(const char*& p, double* value) {
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == start) return false;
    if (*p == '.') {
        ++p;
        const char* fraction = p;
        while (*p >= '0' && *p <= '9') ++p;
        // A point must be followed by a digit: "5." is refused. On success p is left just after
        // the number, where the caller looks for a colon or a metric.
        if (p == fraction) return false;
    }
    *value = strtod(std::string(start, size_t(p - start)).c_str(), nullptr);
    return true;
}

// Digits only (frame counts), at p; false without any.
bool Digits(const char*& p, double* value) {
    // The loop takes at most 12 digits, which a double holds exactly. A thirteenth stays at p and
    // makes the caller's next check fail.
    const char* start = p;
    double v = 0;
    while (*p >= '0' && *p <= '9' && p - start < 12) v = v * 10 + (*p++ - '0');
    if (p == start) return false;
    *value = v;
    return true;
}

// a + b, where kNoEnd on either side (or a sum past it) stays without an end.
int64_t Later(int64_t a, int64_t b) {
    // The limit is compared before adding, so the sum cannot overflow; this relies on times being
    // non-negative, which ToNs ensures.
    if (a == kNoEnd || b == kNoEnd || b > kNoEnd - a) return kNoEnd;
    return a + b;
}

bool ToNs(double seconds, int64_t* ns) {
    const double v = seconds * 1e9;
    // Written as a negated comparison so that NaN is refused together with negative values.
    if (!(v >= 0) || v > kLongestNs) return false;
    *ns = int64_t(std::llround(v));
    return true;
}

void ParseStyleAttributes(const XmlToken& t, TextStyle* s) {
    // An attribute that is present sets the flag to 0 or 1, so fontStyle="normal" turns off an
    // inherited italic, while an absent attribute leaves the flag alone.
    if (const char* v = Attribute(t, "fontStyle")) s->italic = strcmp(v, "italic") == 0 || strcmp(v, "oblique") == 0;
    if (const char* v = Attribute(t, "fontWeight")) s->bold = strcmp(v, "bold") == 0;
    if (const char* v = Attribute(t, "textDecoration")) {
        if (strstr(v, "noUnderline")) s->underline = 0;
        else if (strstr(v, "underline")) s->underline = 1;
    }
}

}  // namespace

// ns is written only on success. Both forms are first reduced to seconds, and ToNs does the range
// check and the rounding.
bool ParseTTMLTime(const char* text, double frameRate, double subFrameRate, double tickRate, int64_t* ns) {
    if (!text) return false;
    const char* p = text;
    while (IsXmlSpace(*p)) ++p;
    double first = 0;
    if (!Number(p, &first)) return false;
    double seconds = 0;
    if (*p == ':') {
        // Clock time: hours (two digits or more):minutes:seconds, then a fraction or frames
        // (and sub-frames).
        const char* hours = text;
        while (IsXmlSpace(*hours)) ++hours;
        // Hours need two characters: "01:00:00" passes and "1:00:00" does not. The whole-number
        // test further down refuses "1.5:00:00".
        if (p - hours < 2) return false;
        double minutes = 0, secs = 0;
        ++p;
        const char* m = p;
        if (!Digits(p, &minutes) || p - m != 2 || *p != ':') return false;
        ++p;
        const char* s = p;
        // Number has already found a digit at s[0], so s[1] is at worst the terminator. Requiring
        // a digit there demands two-digit seconds, with a fraction still allowed: "01:02:03.5" is
        // 3723.5 s.
        if (!Number(p, &secs) || s[1] < '0' || s[1] > '9') return false;
        // Seconds run up to but not including 61, which leaves room for a leap second.
        if (first != std::floor(first) || minutes >= 60 || secs >= 61) return false;
        seconds = first * 3600 + minutes * 60 + secs;
        if (*p == ':') {
            ++p;
            double frames = 0;
            if (!Digits(p, &frames) || frameRate <= 0) return false;
            double sub = 0;
            if (*p == '.') {
                ++p;
                if (!Digits(p, &sub) || subFrameRate <= 0) return false;
            }
            // Sub-frames are parts of a frame. "00:00:01:10.1" with 2 sub-frames per frame at 30
            // frames per second is 1 + 10.5 / 30 = 1.35 s.
            seconds += (frames + sub / subFrameRate) / frameRate;
        }
    } else {
        // Offset time: a number and its metric.
        if (strncmp(p, "ms", 2) == 0) {
            // "ms" has to be tested before "m"; otherwise "500ms" would be read as 500 minutes
            // with a stray "s" behind it.
            seconds = first / 1000;
            p += 2;
        } else if (*p == 'h') {
            seconds = first * 3600;
            ++p;
        } else if (*p == 'm') {
            seconds = first * 60;
            ++p;
        } else if (*p == 's') {
            seconds = first;
            ++p;
        } else if (*p == 'f') {
            if (frameRate <= 0) return false;
            // At 30 frames per second "45f" is 1.5 s.
            seconds = first / frameRate;
            ++p;
        } else if (*p == 't') {
            if (tickRate <= 0) return false;
            seconds = first / tickRate;
            ++p;
        } else {
            return false;
        }
    }
    while (IsXmlSpace(*p)) ++p;
    // Anything but white space after the expression refuses it, so "5sec" is not read as 5
    // seconds.
    if (*p) return false;
    return ToNs(seconds, ns);
}

bool LooksLikeTTML(const uint8_t* data, size_t length) {
    if (!data || !length) return false;
    XmlTokenizer tokenizer;
    // The root comes within the first few kilobytes of any real document.
    const size_t head = std::min<size_t>(length, 16384);
    tokenizer.Init(reinterpret_cast<const char*>(data), true, true, int64_t(head));
    tokenizer.decodeReferences = false;
    XmlToken token;
    // The root tag must be among the first eight tokens, and text ahead of it settles the answer
    // as no.
    for (int i = 0; i < 8 && tokenizer.Next(&token, "") == 0; ++i) {
        if (token.kind == kXmlElementTag) return strcmp(LocalName(token.text), "tt") == 0;
        if (token.kind == kXmlText) return false;
    }
    return false;
}

// Every failure returns before out is touched, so the caller's vector keeps its former contents
// then.
bool ReadTTMLCues(const uint8_t* data, size_t length, std::vector<TTMLCue>* out) {
    if (!LooksLikeTTML(data, length)) return false;
    XmlTokenizer tokenizer;
    tokenizer.Init(reinterpret_cast<const char*>(data), true, false, int64_t(length));
    // References are left in the text because Decode handles them here, for text tokens but not
    // for CDATA.
    tokenizer.decodeReferences = false;
    // White space must arrive unfolded, since whether it is folded depends on the xml:space in
    // force at the element.
    tokenizer.collapseWhitespace = false;
    XmlToken token;

    double frameRate = 30, subFrameRate = 1, tickRate = 1;
    bool tickRateGiven = false;
    std::map<std::string, std::pair<TextStyle, std::string>> styles;  // id: own flags, the styles it names
    std::vector<Open> stack;
    std::vector<Fragment> fragments;  // of the open paragraph
    using Cue = TTMLCue;
    std::vector<Cue> cues;
    // A count rather than a flag; while it is above zero, text is ignored and timing attributes
    // are not read.
    int32_t inHead = 0;
    bool inParagraph = false, sawRoot = false;
    // Spans timed apart repeat their paragraph's text in every cue: the whole stays bounded.
    const size_t mostText = std::max<size_t>(size_t(16) << 20, length * 8);
    // Bytes of text in the stored cues. The bound is the larger of 16 MiB and eight times the
    // input: a 4 MiB document may give about 32 MiB.
    size_t textSize = 0;

    // Lays the styles named in ids over the flags already in into; where two of them set the same
    // flag, the later one wins.
    auto resolve = [&](const std::string& ids, TextStyle* into) {
        // Referenced styles apply in order, each after the styles it references itself.
        std::vector<std::string> pending;
        size_t at = 0;
        while (at < ids.size()) {
            while (at < ids.size() && IsXmlSpace(ids[at])) ++at;
            size_t end = at;
            while (end < ids.size() && !IsXmlSpace(ids[end])) ++end;
            if (end > at) pending.push_back(ids.substr(at, end - at));
            at = end;
        }
        for (const std::string& id : pending) {
            TextStyle s;
            const std::string* chain = &id;
            // Eight steps at most, so two styles that name each other cannot loop forever. An
            // unknown id ends the walk and keeps what was gathered.
            for (int depth = 0; depth < 8 && chain; ++depth) {
                auto found = styles.find(*chain);
                if (found == styles.end()) break;
                TextStyle own = found->second.first;
                // Here s holds the nearer styles. If it says italic 1 and the style it names says
                // italic 0, bold 1, the result is italic 1, bold 1.
                own.Over(s);  // what a nearer style says wins over what it references
                s = own;
                chain = found->second.second.empty() ? nullptr : &found->second.second;
            }
            into->Over(s);
        }
    };

    // Cuts the paragraph at each time where some fragment starts or stops, and makes a cue of the
    // text showing in each slice. With "A" from 0 to 10 s and "B" from 2 to 4 s the edges are 0,
    // 2, 4, 10 and the cues are "A", "AB", "A".
    auto finishParagraph = [&]() {
        std::vector<int64_t> edges;
        for (const Fragment& f : fragments) {
            if (f.end == kNoEnd || f.end <= f.begin) continue;
            edges.push_back(f.begin);
            edges.push_back(f.end);
        }
        std::sort(edges.begin(), edges.end());
        // Without duplicates the edges strictly increase, so no slice has zero length.
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        const size_t first = cues.size();  // cues of this paragraph from here on
        for (size_t i = 0; i + 1 < edges.size() && cues.size() < kMostCues && textSize < mostText; ++i) {
            const int64_t from = edges[i], to = edges[i + 1];
            std::string text, line;
            // Adds the trimmed line to the cue and skips an empty one. Two breaks in a row
            // therefore give one newline, which matters because a blank line would end the cue in
            // WebVTT.
            auto endLine = [&]() {
                size_t a = 0, b = line.size();
                while (a < b && line[a] == ' ') ++a;
                while (b > a && line[b - 1] == ' ') --b;
                if (b > a) {
                    if (!text.empty()) text += '\n';
                    text.append(line, a, b - a);
                }
                line.clear();
            };
            for (const Fragment& f : fragments) {
                // The fragment's own begin and end are among the edges, so it covers the slice
                // completely or not at all.
                if (f.begin > from || f.end < to || f.end == kNoEnd) continue;
                if (f.text == "\n") {
                    endLine();
                    continue;
                }
                // Markup stays around the run, spaces at its edges outside it.
                size_t a = 0, b = f.text.size();
                while (a < b && f.text[a] == ' ') ++a;
                while (b > a && f.text[b - 1] == ' ') --b;
                line.append(f.text, 0, a);
                if (b > a) {
                    std::string open, close;
                    // Each closing tag is put in front of the earlier ones so that tags nest: bold
                    // and italic give <b><i>text</i></b>.
                    if (f.style.bold == 1) open += "<b>", close = "</b>" + close;
                    if (f.style.italic == 1) open += "<i>", close = "</i>" + close;
                    if (f.style.underline == 1) open += "<u>", close = "</u>" + close;
                    line += open;
                    line.append(f.text, a, b - a);
                    line += close;
                }
                line.append(f.text, b, std::string::npos);
            }
            endLine();
            if (text.empty()) continue;
            // Touching slices with equal text become one cue: "A" from 0 to 2 s and "A" from 2 to
            // 5 s give "A" from 0 to 5 s. Starting at first keeps a paragraph from extending a cue
            // of the one before it.
            if (cues.size() > first && cues.back().end == from && cues.back().text == text) {
                cues.back().end = to;
            } else {
                textSize += text.size();
                cues.push_back({from, to, text});
            }
        }
        fragments.clear();
    };

    for (;;) {
        const int32_t r = tokenizer.Next(&token, "");
        // -1 is taken as the end of the input, and any other non-zero result fails the whole read.
        if (r == -1) break;
        if (r != 0) return false;
        if (token.kind != kXmlElementTag) {
            if (token.kind != kXmlText && token.kind != kXmlCData) continue;
            if (!inParagraph || stack.empty() || inHead) continue;
            const Open& at = stack.back();
            // Only a paragraph's own text and its spans' are shown, not metadata inside it.
            if (at.name != "p" && at.name != "span") continue;
            // CDATA is literal, so an "&amp;" inside it stays five characters of text.
            std::string text = token.kind == kXmlText ? Decode(token.text) : std::string(token.text);
            std::string run;
            for (size_t i = 0; i < text.size(); ++i) {
                const char c = text[i];
                if (at.preserve) {
                    if (c == '\n') {
                        if (!run.empty()) fragments.push_back({at.begin, at.end, run, at.style});
                        run.clear();
                        fragments.push_back({at.begin, at.end, "\n", at.style});
                    } else if (c != '\r') {
                        run += c == '\t' ? ' ' : c;
                    }
                } else if (IsXmlSpace(c)) {
                    // Line breaks and indentation in the source count as spaces here: "a", a
                    // newline, two spaces and "b" become "a b".
                    if (run.empty() || run.back() != ' ') run += ' ';
                } else {
                    run += c;
                }
            }
            if (!run.empty() && fragments.size() < kMostFragments) {
                std::string escaped;
                EscapeInto(escaped, run);
                // Runs of adjacent spaces across elements fold into one.
                if (!at.preserve && escaped[0] == ' ' && !fragments.empty() && !fragments.back().text.empty() &&
                    fragments.back().text.back() == ' ')
                    escaped.erase(0, 1);
                // A run that was a single space can be empty after the fold and is then left out.
                if (!escaped.empty()) fragments.push_back({at.begin, at.end, escaped, at.style});
            }
            continue;
        }
        const char* raw = token.text;
        if (raw[0] == '/') {
            const char* name = LocalName(raw + 1);
            if (stack.empty() || stack.back().name != name) return false;  // not well formed
            // A copy, because pop_back destroys the entry and its name, times and flags are still
            // needed below.
            const Open closed = stack.back();
            stack.pop_back();
            if (closed.name == "head") --inHead;
            if (closed.name == "p" && inParagraph) {
                inParagraph = false;
                finishParagraph();
            }
            if (!stack.empty() && stack.back().seq && closed.timed) stack.back().seqCursor = closed.end;
            continue;
        }
        const std::string name = LocalName(raw);
        if (!sawRoot) {
            if (name != "tt") return false;
            sawRoot = true;
            if (const char* v = Attribute(token, "frameRate")) frameRate = atof(v);
            if (const char* v = Attribute(token, "frameRateMultiplier")) {
                double n = 0, d = 0;
                // A multiplier of "1000 1001" turns 30 into about 29.97. It is applied before the
                // default tick rate is worked out from the frame rate.
                if (sscanf(v, "%lf %lf", &n, &d) == 2 && n > 0 && d > 0) frameRate = frameRate * n / d;
            }
            if (const char* v = Attribute(token, "subFrameRate")) subFrameRate = atof(v);
            if (const char* v = Attribute(token, "tickRate")) {
                tickRate = atof(v);
                tickRateGiven = true;
            }
            // With a frame rate but no tick rate, one tick is one sub-frame: 24 frames of 2
            // sub-frames give 48 ticks per second.
            if (!tickRateGiven && Attribute(token, "frameRate")) tickRate = frameRate * subFrameRate;
            // atof gives 0 for text it cannot read, so a malformed rate ends here, and the
            // divisions in ParseTTMLTime get positive rates.
            if (!(frameRate > 0) || !(subFrameRate > 0) || !(tickRate > 0)) return false;
        }
        if (name == "br") {
            if (inParagraph && !stack.empty() && fragments.size() < kMostFragments)
                fragments.push_back({stack.back().begin, stack.back().end, "\n", stack.back().style});
            // A br written with a separate closing tag needs a stack entry for that tag to match.
            // Its timed flag stays false, so closing it does not move a seq parent's cursor.
            if (!token.selfClosing) {
                Open br;
                br.name = name;
                if (!stack.empty()) br.begin = stack.back().begin, br.end = stack.back().end;
                stack.push_back(br);
            }
            continue;
        }
        if (inHead && name == "style") {
            const char* id = Attribute(token, "id");
            if (id) {
                TextStyle s;
                ParseStyleAttributes(token, &s);
                const char* refs = Attribute(token, "style");
                // References are stored as written and followed on use, so a style may name one
                // defined after it. A repeated id replaces the earlier entry.
                styles[id] = {s, refs ? std::string(refs) : std::string()};
            }
        }
        Open open;
        open.name = name;
        // Points into stack, so it must not be used after the push_back at the end of the loop,
        // which may move the entries.
        const Open* parent = stack.empty() ? nullptr : &stack.back();
        if (parent) {
            // Elements that take no part in timing keep these inherited values and so pass their
            // parent's span, spacing and style on to their children.
            open.begin = parent->begin;
            open.end = parent->end;
            open.preserve = parent->preserve;
            open.style = parent->style;
        }
        if (const char* space = Attribute(token, "space")) open.preserve = strcmp(space, "preserve") == 0;
        open.timed = name == "body" || name == "div" || name == "p" || name == "span";
        if (name == "head") ++inHead;
        if (open.timed && !inHead) {
            if (const char* c = Attribute(token, "timeContainer")) open.seq = strcmp(c, "seq") == 0;
            // In a seq container, times count from the end of the previous child. If it begins at
            // 10 s and holds paragraphs with dur 2s and 3s, they run from 10 to 12 s and from 12
            // to 15 s.
            const int64_t reference = parent ? (parent->seq ? parent->seqCursor : parent->begin) : 0;
            // A time that cannot be read counts as not given.
            int64_t begin = 0, end = 0, dur = 0;
            const char* b = Attribute(token, "begin");
            const char* e = Attribute(token, "end");
            const char* d = Attribute(token, "dur");
            if (b && !ParseTTMLTime(b, frameRate, subFrameRate, tickRate, &begin)) b = nullptr;
            if (e && !ParseTTMLTime(e, frameRate, subFrameRate, tickRate, &end)) e = nullptr;
            if (d && !ParseTTMLTime(d, frameRate, subFrameRate, tickRate, &dur)) d = nullptr;
            open.begin = Later(reference, begin);
            if (e) open.end = Later(reference, end);
            else if (d) open.end = Later(open.begin, dur);
            else if (parent && parent->seq) open.end = parent->end;
            // end counts from the reference and dur from the element's own begin, and the earlier
            // result wins. With reference 10 s, begin 2s, end 5s and dur 4s, the candidates are 15
            // s and 16 s, so it ends at 15 s.
            if (e && d) open.end = std::min(open.end, Later(open.begin, dur));
            // A child cannot outlast its parent, whatever its own attributes say.
            if (parent && parent->end != kNoEnd) open.end = std::min(open.end, parent->end);
            open.seqCursor = open.begin;
            const char* ref = Attribute(token, "style");
            // Order matters: inherited flags lie lowest, referenced styles go over them, and the
            // element's own attributes are applied last.
            if (ref) resolve(ref, &open.style);
            ParseStyleAttributes(token, &open.style);
        }
        if (name == "p" && !inHead && !inParagraph) {
            inParagraph = true;
            fragments.clear();
        }
        if (token.selfClosing) {
            if (name == "p" && inParagraph) {
                inParagraph = false;
                fragments.clear();
            }
            // No closing tag will follow, so the cursor is moved here as the closing branch does
            // for other children.
            if (parent && parent->seq && open.timed) stack.back().seqCursor = open.end;
            if (name == "head") --inHead;
            continue;
        }
        if (stack.size() >= kDeepest) return false;
        stack.push_back(open);
    }
    // Elements still open at the end of the input mean a truncated document, which is refused even
    // if cues were already made.
    if (!sawRoot || !stack.empty()) return false;
    // Paragraphs may stand in the document out of time order. The stable sort leaves cues with the
    // same beginning in document order.
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.begin < b.begin; });
    *out = std::move(cues);
    return true;
}

// The blank line written last closes the block, so the cue's text must not contain one itself.
void AppendWebVTTCue(const TTMLCue& cue, std::string* document) {
    auto stamp = [](int64_t ns) {
        // Rounds down to the millisecond, the same for both ends, so cues that touch in ns still
        // touch in the output.
        const int64_t ms = ns / 1000000;
        char text[40];
        // 3723500 ms becomes "01:02:03.500". Hours are not wrapped and take a third digit from 100
        // on.
        snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                 static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                 static_cast<long long>(ms % 1000));
        return std::string(text);
    };
    *document += stamp(cue.begin) + " --> " + stamp(cue.end) + "\n";
    *document += cue.text;
    *document += "\n\n";
}

bool WebVTTDocumentFromTTML(const uint8_t* data, size_t length, std::string* document) {
    std::vector<TTMLCue> cues;
    if (!ReadTTMLCues(data, length, &cues)) return false;
    // Replaces what document held, and only once the read has succeeded. A document without cues
    // gives the header alone and still returns true.
    document->assign("WEBVTT\n\n");
    for (const TTMLCue& c : cues) AppendWebVTTCue(c, document);
    return true;
}
