/*
 * A whole document becomes a list of cues, and the text of one cue becomes a node tree.
 * ParseWebVTTDocument normalises line ends, pulls lines from a LineReader and gives timing lines
 * to ParseTimingLine, which reads two timestamps and leaves the rest to ApplySettings.
 * ParseCueText is a separate step for a cue's text: it pulls tokens from a CueTokenizer and tracks
 * the innermost open span. Both drop what they can't read and carry on, so neither returns null.
 * One timestamp reader serves timing lines, the header's offset and tags inside cue text.
 */
#include "mediaengine/captions/WebVTTCues.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Lines of the normalised document, with NOTE comment blocks skipped.
class LineReader {
public:
    // Keeps a reference, not a copy, so the string must outlive the reader.
    explicit LineReader(const std::string& text) : text_(text) {}
    // False at the end of the input.
    bool Next(std::string* line) {
        for (;;) {
            if (!Raw(line)) return false;
            if (line->compare(0, 4, "NOTE") != 0) return true;
            // A comment runs to and including the next empty line.
            std::string skipped;
            // The empty line is consumed here too, so the caller never sees it as the end of a
            // block. A comment that runs to the end of the text ends this loop as well, and the
            // next Raw returns false.
            while (Raw(&skipped) && !skipped.empty()) {
            }
        }
    }

private:
    // The next line without its LF. A final LF ends the last line and doesn't start another: "a\n"
    // gives "a" and then false, while "a\n\nb" gives "a", an empty line and "b".
    bool Raw(std::string* line) {
        if (at_ >= text_.size()) return false;
        const size_t lf = text_.find('\n', at_);
        const size_t end = lf == std::string::npos ? text_.size() : lf;
        line->assign(text_, at_, end - at_);
        at_ = lf == std::string::npos ? text_.size() : lf + 1;
        return true;
    }
    const std::string& text_;
    size_t at_ = 0;
};

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Exactly n digits at *p (no more follow); false otherwise.
bool Digits(const std::string& s, size_t* p, int n, int* value) {
    // Nothing is written through the pointers until every check has passed, so a failed call
    // leaves the position and the value as they were.
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (*p + i >= s.size() || !IsDigit(s[*p + i])) return false;
        v = v * 10 + (s[*p + i] - '0');
    }
    // A longer run is refused, not cut: with n = 2, "123" fails.
    if (*p + n < s.size() && IsDigit(s[*p + n])) return false;
    *p += n;
    *value = v;
    return true;
}

// A percentage or integer setting value: digits, optionally a leading '-' and a
// trailing '%'. False for anything else.
bool SettingNumber(const std::string& v, bool* percent, int32_t* value) {
    if (v.empty()) return false;
    // A '-' may stand only at the front; the search starts at index 1 to let that one through.
    if (v.find('-', 1) != std::string::npos) return false;
    const size_t pct = v.find('%');
    // The first '%' has to be the last character, which refuses both "5%0" and "5%%".
    if (pct != std::string::npos && pct != v.size() - 1) return false;
    *percent = pct != std::string::npos;
    const std::string digits = *percent ? v.substr(0, v.size() - 1) : v;
    bool any = false;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (IsDigit(digits[i]))
            any = true;
        else if (!(i == 0 && digits[i] == '-'))
            return false;
    }
    // Refuses "-", "%" and "-%", which pass the character checks above without holding a number.
    if (!any) return false;
    const long n = strtol(digits.c_str(), nullptr, 10);
    // strtol clamps a number too long for a long, so an overlong run of digits lands outside this
    // range too, and the cast to 32 bits can't lose anything.
    if (n > 100000000 || n < -100000000) return false;
    *value = static_cast<int32_t>(n);
    return true;
}

// A name or value that isn't recognised leaves the cue's field as it was, so the defaults in
// WebVTTCue stand for bad settings as well as for absent ones.
void ApplySetting(const std::string& name, const std::string& value, WebVTTCue* cue) {
    bool percent = false;
    int32_t n = 0;
    if (name == "vertical") {
        if (value == "rl")
            cue->vertical = 1;
        else if (value == "lr")
            cue->vertical = 2;
    } else if (name == "line") {
        if (!SettingNumber(value, &percent, &n)) return;
        // The sign is tested on the text because "-0%" gives n = 0 and would pass the range test.
        // Without '%' a negative number is kept: "line:-1" sets line to -1 with snapToLines 1.
        if (percent && (n < 0 || n > 100 || value[0] == '-')) return;
        cue->line = n;
        cue->snapToLines = percent ? 0 : 1;
        cue->lineAuto = 0;
    } else if (name == "position" || name == "size") {
        // Only percentages from 0 to 100 get through, so -1 in either field still means auto.
        if (!SettingNumber(value, &percent, &n) || !percent || value[0] == '-' || n > 100) return;
        (name == "position" ? cue->position : cue->size) = n;
    } else if (name == "align") {
        // The index is the value stored in align, so this order has to match the numbering given
        // at WebVTTCue::align: "start" is 1 and "right" is 4.
        static const char* const kNames[] = {"middle", "start", "end", "left", "right"};
        for (uint8_t i = 0; i < 5; ++i) {
            if (value == kNames[i]) cue->align = i;
        }
    }
}

// Splits at every single blank and each token at its first colon. Settings are applied from left
// to right, so a later valid one replaces an earlier one of the same name.
void ApplySettings(const std::string& list, WebVTTCue* cue) {
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = list.find_first_of(" \t\n", at);
        const std::string token = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        const size_t colon = token.find(':');
        // Two blanks in a row give an empty token, which is dropped here along with ":x" and "x:".
        // For "size:50%" the colon is at 4, giving the name "size" and the value "50%".
        if (colon == std::string::npos || colon == 0 || colon == token.size() - 1) continue;
        ApplySetting(token.substr(0, colon), token.substr(colon + 1), cue);
    }
}

}  // namespace

// Reads on a private position and writes *p and *seconds only at the end, so a failure changes
// neither. Both mm:ss.ttt and h:mm:ss.ttt are read, the hours with any number of digits.
bool ParseWebVTTTimestamp(const std::string& s, size_t* p, double* seconds) {
    size_t at = *p;
    // Callers that need a value have to rule out this case themselves, as ParseTimingLine and
    // ParseCueText do before they call.
    if (at >= s.size()) return true;
    if (!IsDigit(s[at])) return false;
    uint64_t first = 0;
    size_t firstDigits = 0;
    while (at < s.size() && IsDigit(s[at])) {
        // Further digits are passed over once the number has reached this limit, so it stays below
        // 10^12 and can't wrap however long the run is.
        if (first < 100000000000ull) first = first * 10 + static_cast<uint64_t>(s[at] - '0');
        ++at;
        ++firstDigits;
    }
    if (at >= s.size() || s[at] != ':') return false;
    ++at;
    int second = 0;
    if (!Digits(s, &at, 2, &second)) return false;
    uint64_t hours = 0;
    int minutes = 0, secs = 0;
    // The first group is minutes only if it has two digits, is at most 59 and no second colon
    // follows. "01:02.500" gives 1 * 60 + 2 + 0.5 = 62.5 seconds; "1:02:03.004" takes the other
    // branch and gives 3600 + 120 + 3 + 0.004 = 3723.004.
    if (firstDigits == 2 && first <= 59 && (at >= s.size() || s[at] != ':')) {
        minutes = static_cast<int>(first);
        secs = second;
    } else {
        if (at >= s.size() || s[at] != ':') return false;
        ++at;
        if (!Digits(s, &at, 2, &secs)) return false;
        hours = first;
        minutes = second;
    }
    int millis = 0;
    if (at >= s.size() || s[at] != '.') return false;
    ++at;
    if (!Digits(s, &at, 3, &millis)) return false;
    // Digits checks only the number of digits, so "00:75.000" gets this far and is refused here.
    if (minutes > 59 || secs > 59) return false;
    *seconds = static_cast<double>(hours) * 3600 + minutes * 60 + secs + millis * 0.001;
    *p = at;
    return true;
}

// LOCAL and MPEGTS may come in either order, as each is searched for by name and its value ends at
// the next comma. With LOCAL:00:00:10.000 and MPEGTS:180000 the result is 10 - 180000 / 90000 = 8
// seconds.
double ParseTimestampMap(const std::string& line) {
    if (line.compare(0, 15, "X-TIMESTAMP-MAP") != 0) return 0;
    const size_t local = line.find("LOCAL:");
    const size_t mpegts = line.find("MPEGTS:");
    if (local == std::string::npos || mpegts == std::string::npos) return 0;
    auto value = [&](size_t from) {
        const size_t end = line.find_first_of(",\n", from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    };
    const std::string localText = value(local + 6);
    size_t p = 0;
    double localSeconds = 0;
    // An empty LOCAL value counts as success and leaves localSeconds at its initial 0, the same
    // result as for an unreadable one.
    if (!ParseWebVTTTimestamp(localText, &p, &localSeconds)) localSeconds = 0;
    const double ticks = strtod(value(mpegts + 7).c_str(), nullptr);
    return localSeconds - ticks / 90000;
}

// The cue is touched only after the arrow and both timestamps have been read, so a false return
// leaves it unchanged.
bool ParseTimingLine(const std::string& line, WebVTTCue* cue) {
    size_t p = 0;
    auto skipBlanks = [&] {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\n')) ++p;
    };
    skipBlanks();
    double start = 0, end = 0;
    if (!ParseWebVTTTimestamp(line, &p, &start)) return false;
    skipBlanks();
    if (p < line.size() && static_cast<unsigned char>(line[p]) < '!' && line[p] != '-') return false;
    // A line of nothing but blanks gets here, because the timestamp reader accepts the end of the
    // text; the missing arrow refuses it.
    if (line.compare(p, 3, "-->") != 0) return false;
    p += 3;
    skipBlanks();
    // The position is tested first because the timestamp reader would return true at the end of
    // the line, and a line that stops after the arrow would pass with an end of 0.
    if (p >= line.size() || !ParseWebVTTTimestamp(line, &p, &end)) return false;
    cue->start = start;
    cue->end = end;
    ApplySettings(line.substr(p), cue);
    return true;
}

// Works in two passes: the text is normalised, then read as a header block followed by cue blocks.
// The list returned is never null; empty input gives one without cues.
std::unique_ptr<WebVTTCueList> ParseWebVTTDocument(std::string doc) {
    // NULs go; CR LF and lone CRs become LF.
    std::string text;
    text.reserve(doc.size());
    for (size_t i = 0; i < doc.size(); ++i) {
        const char c = doc[i];
        if (c == '\0') continue;
        if (c == '\r') {
            text.push_back('\n');
            // Steps over the LF of a CR LF pair so that it makes one line end. Two would put an
            // empty line after each line and cut every cue off from its text.
            if (i + 1 < doc.size() && doc[i + 1] == '\n') ++i;
            continue;
        }
        text.push_back(c);
    }
    auto list = std::make_unique<WebVTTCueList>();
    LineReader reader(text);
    std::string line;
    if (!reader.Next(&line)) return list;  // the signature line
    bool haveLine = false;                 // a timing line carried into the cue blocks
    while (reader.Next(&line)) {
        // A timing line right after the header, with no empty line between, already belongs to the
        // first cue. It stays in line, and haveLine tells the cue loop not to read another.
        if (Contains(line, "-->")) {
            haveLine = true;
            break;
        }
        if (line.empty()) break;
        list->timeOffset = ParseTimestampMap(line);
    }
    for (;;) {
        if (!haveLine) {
            bool got = false;
            while ((got = reader.Next(&line)) && line.empty()) {
            }
            if (!got) break;
        }
        haveLine = false;
        auto cue = std::make_unique<WebVTTCue>();
        std::string timing = line;
        // A block whose first line has no arrow starts with an identifier, and the timing must be
        // on the next line. "7", "00:01.000 --> 00:02.000", "Hi" makes a cue with identifier "7"
        // and text "Hi".
        if (!Contains(line, "-->")) {
            cue->identifier = line;
            if (!reader.Next(&timing) || timing.empty()) continue;
        }
        if (!ParseTimingLine(timing, cue.get())) {
            // Skip to the next timing line, which starts the next cue, or an empty line.
            while (reader.Next(&line)) {
                if (Contains(line, "-->")) {
                    haveLine = true;
                    break;
                }
                if (line.empty()) break;
            }
            continue;
        }
        bool first = true;
        while (reader.Next(&line)) {
            if (line.empty()) break;
            // An arrow ends the payload even without an empty line before it, and the line is
            // carried over as the next cue's timing. A payload therefore never contains an arrow.
            if (Contains(line, "-->")) {
                haveLine = true;
                break;
            }
            if (!first) cue->text.push_back('\n');
            cue->text += line;
            first = false;
        }
        // A plain pointer back to the list, which owns the cue. The list is on the heap, so the
        // address still holds after the unique_ptr is returned. UpdateCues compares owners to tell
        // a cue repeated in another document from one in the same document.
        cue->owner = list.get();
        list->cues.push_back(std::move(cue));
    }
    return list;
}

namespace {

// What the tokenizer hands to ParseCueText. Class names and the angle brackets are already gone:
// "<v.loud Ann>" arrives as kStart with text "v" and annotation "Ann".
struct Token {
    enum Kind { kString, kStart, kEnd, kTimestamp } kind = kString;
    std::string text;        // the string, tag name, or timestamp text
    std::string annotation;  // start tags
};

class CueTokenizer {
public:
    explicit CueTokenizer(const std::string& s) : s_(s) {}
    bool Next(Token* t) {
        if (at_ >= s_.size()) return false;
        *t = Token();
        std::string collected;
        // Data state.
        while (at_ < s_.size()) {
            const char c = s_[at_];
            if (c == '&') {
                ++at_;
                CharacterReference(&collected);
            } else if (c == '<') {
                // Text gathered so far goes out first. The position stays on the '<', so the next
                // call reads the tag: "a<b>" gives the string "a", then the start tag "b".
                if (!collected.empty()) break;
                ++at_;
                Tag(t);
                return true;
            } else {
                collected.push_back(c);
                ++at_;
            }
        }
        t->kind = Token::kString;
        t->text = collected;
        return true;
    }

private:
    // Called with the position just past the '&'. The result is added to the collected text and
    // not scanned again, so "&lt;b>" shows as text and opens no tag. An unknown name is kept as
    // written, and a '&' with no name stays a plain '&'.
    void CharacterReference(std::string* out) {
        std::string name;
        while (at_ < s_.size() && isalnum(static_cast<unsigned char>(s_[at_]))) name.push_back(s_[at_++]);
        if (at_ < s_.size() && s_[at_] == ';') {
            ++at_;
            if (name == "amp")
                *out += "&";
            else if (name == "lt")
                *out += "<";
            else if (name == "gt")
                *out += ">";
            else if (name == "lrm" || name == "rlm") {
            } else if (name == "nbsp")
                *out += "\xC2\xA0";
            else
                *out += "&" + name + ";";
            return;
        }
        *out += "&" + name;  // the character after it is data
    }
    // Called just past the '<', and reads to the '>' or the end of the text. A tag cut off by the
    // end still makes a token from what it had: "<b" counts as the start tag "b".
    void Tag(Token* t) {
        enum { kTagOpen, kName, kClass, kAnnotation, kEnd, kStamp } state = kTagOpen;
        t->kind = Token::kStart;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            switch (state) {
                case kTagOpen:
                    if (c == '\t' || c == '\n' || c == '\f' || c == ' ')
                        state = kAnnotation;
                    else if (c == '.')
                        state = kClass;
                    else if (c == '/') {
                        state = kEnd;
                        t->kind = Token::kEnd;
                    } else if (IsDigit(c)) {
                        state = kStamp;
                        t->kind = Token::kTimestamp;
                        t->text.push_back(c);
                    } else if (c == '>')
                        return;
                    else {
                        state = kName;
                        t->text.push_back(c);
                    }
                    break;
                case kName:
                    if (c == '\t' || c == '\f' || c == ' ')
                        state = kAnnotation;
                    else if (c == '\n') {
                        state = kAnnotation;
                        t->annotation.push_back(c);
                    } else if (c == '.')
                        state = kClass;
                    else if (c == '>')
                        return;
                    else
                        t->text.push_back(c);
                    break;
                case kClass:
                    if (c == '\t' || c == '\f' || c == ' ')
                        state = kAnnotation;
                    else if (c == '\n') {
                        state = kAnnotation;
                        t->annotation.push_back(c);
                    } else if (c == '>')
                        return;
                    break;  // class names are not kept
                case kAnnotation:
                    if (c == '>') return;
                    t->annotation.push_back(c);
                    break;
                case kEnd:
                case kStamp:
                    if (c == '>') return;
                    t->text.push_back(c);
                    break;
            }
        }
    }
    const std::string& s_;
    size_t at_ = 0;
};

// Indexed by WebVTTNodeType, so the order has to follow the enum from kVttClass to kVttVoice. The
// empty name holds the root's place and is never compared with a tag.
const char* const kTagNames[] = {"", "c", "i", "b", "u", "ruby", "rt", "v"};

// Spans nest at most this deep; a start tag below it is ignored like an unknown one. The tree is
// walked and freed recursively on the caption thread's small stack, and a cue of nothing but
// "<b>" would otherwise nest a level for every three bytes of a downloaded file.
constexpr int kMaxSpanDepth = 64;

}  // namespace

std::unique_ptr<WebVTTNode> ParseCueText(const std::string& text) {
    auto root = std::make_unique<WebVTTNode>();
    WebVTTNode* current = root.get();
    // The number of open spans from the root down to current; it has to change with every move of
    // current.
    int depth = 0;
    CueTokenizer tokens(text);
    Token t;
    // Appends under the open span and returns the node. The raw pointer stays good as children
    // grows, since the vector moves the unique_ptrs and not the nodes.
    auto add = [&](uint8_t type) {
        auto node = std::make_unique<WebVTTNode>();
        node->type = type;
        node->parent = current;
        WebVTTNode* raw = node.get();
        current->children.push_back(std::move(node));
        return raw;
    };
    while (tokens.Next(&t)) {
        switch (t.kind) {
            case Token::kString:
                add(kVttText)->text = t.text;
                break;
            case Token::kStart:
                if (depth >= kMaxSpanDepth) break;
                // A name that matches no entry adds no node, so the text inside an unknown tag
                // lands in the span around it.
                for (uint8_t type = kVttClass; type <= kVttVoice; ++type) {
                    if (t.text == kTagNames[type]) {
                        WebVTTNode* node = add(type);
                        if (type == kVttVoice) node->text = t.annotation;
                        current = node;
                        ++depth;
                        break;
                    }
                }
                break;
            case Token::kEnd:
                // Only the innermost span can be closed: in "<b><i>x</b>" the end tag is ignored
                // and later text stays in the italic span. The type test also keeps current from
                // moving above the root.
                if (current->type >= kVttClass && current->type <= kVttVoice && t.text == kTagNames[current->type]) {
                    current = current->parent;
                    --depth;
                } else if (t.text == "ruby" && current->type == kVttRubyText && current->parent->parent) {
                    // An end tag for ruby closes an open rt with it, two levels at once. In
                    // "<ruby>a<rt>b</ruby>c" the depth goes from 2 to 0 and "c" is added to the
                    // root.
                    current = current->parent->parent;
                    depth -= 2;
                }
                break;
            case Token::kTimestamp: {
                size_t p = 0;
                double seconds = 0;
                // The whole tag has to be a timestamp; "<00:01.000x>" leaves a character unread
                // and is dropped. The node takes no children, so current stays where it is.
                if (!t.text.empty() && ParseWebVTTTimestamp(t.text, &p, &seconds) && p == t.text.size())
                    add(kVttTimestamp)->time = seconds;
                break;
            }
        }
    }
    return root;
}
