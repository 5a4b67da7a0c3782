/*
 * Decides whether a movie's menu caption may be shown and in which form. Check trims and cuts the
 * text, then compares a copy without "&" against the player's own labels, the captions remembered
 * so far and a list of banned words. It only reads the remembered captions: the caller passes the
 * compared form to Remember for later calls to see it. An empty result means the item is left out,
 * and the output argument is then untouched.
 */
#include "kestrel/player/MenuCaptions.h"

#include <cstring>

#include "kestrel/player/PlayerUIStrings.h"

namespace {

constexpr size_t kMaxCaptionCharacters = 100;

// The player's own item labels a caption may not repeat: Zoom In to Show All, Quality, Play to
// About, Cut to Open in new window, Copy link location.
constexpr int32_t kReservedTextIds[] = {4000, 4001, 4002, 4003, 4005, 4009, 4010, 4011, 4012, 4013, 4014,
                                        4015, 4016, 4017, 4019, 4020, 4021, 4023, 4024, 4025, 4026, 4027,
                                        4028, 4029, 4031};

// For current movies no caption may begin any of these either.
constexpr const char* kReservedPrefixesOf[] = {
    "Save",  "Zoom In", "Zoom Out", "100%",    "Show All", "Quality", "Play",  "Loop",
    "Rewind", "Forward", "Back",    "Movie not loaded", "Settings", "About", "Print", "Show Redraw Regions",
    "Debugger", "Undo",   "Cut",     "Copy",    "Paste",    "Delete",  "Select All", "Open",
    "Open in new window", "Copy link location"};

// Words no caption may hold anywhere.
constexpr const char* kReservedWords[] = {"Tallowick", "Kestrel Player", "Settings", "Orvane"};

// Folds ASCII letters only; bytes of other UTF-8 characters have to match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool BeginsIgnoringCase(const std::string& text, size_t at, const char* word) {
    const size_t n = std::strlen(word);
    // Needs at <= text.size(), or the unsigned subtraction wraps round and the loop reads past the
    // end.
    if (text.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(text[at + i]) != Lower(word[i])) return false;
    return true;
}

std::string WithoutAmpersands(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '&') out += c;
    return out;
}

std::string WithoutTrailingDots(std::string s) {
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Takes an unsigned char because a UTF-8 byte above 127 could be negative as plain char and would
// then count as blank.
bool IsBlank(unsigned char c) { return c <= 32 || c == 127; }

// The first `n` characters of UTF-8 text (a character outside the basic plane counts as two, as
// in the 16-bit text scripts see).
std::string FirstCharacters(const std::string& s, size_t n) {
    size_t units = 0, i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const size_t weight = length == 4 ? 2 : 1;
        // A character of two units is never split: with 99 of 100 units used it would make 101, so
        // the text ends at 99.
        if (units + weight > n) break;
        units += weight;
        i += length;
    }
    // A sequence cut short at the end can carry i past the size; substr stops at the end of the
    // text.
    return s.substr(0, i);
}

bool MatchesTextsOfRow(const std::string& caption, int32_t row) {
    for (int32_t id : kReservedTextIds) {
        const char* text = PlayerUIText(id, row);
        if (text && SameIgnoringCase(caption, WithoutTrailingDots(WithoutAmpersands(text)))) return true;
    }
    return false;
}

}  // namespace

bool IsReservedMenuCaption(const std::string& caption, int32_t swfVersion, int32_t languageRow) {
    const std::string c = WithoutTrailingDots(caption);
    // A caption of dots alone is empty by now. Without this return it would count as the beginning
    // of every label below.
    if (c.empty()) return false;
    if (MatchesTextsOfRow(c, languageRow) || (languageRow != 0 && MatchesTextsOfRow(c, 0))) return true;
    if (swfVersion != 0 && swfVersion < 11) return false;
    for (const char* label : kReservedPrefixesOf) {
        const std::string l = label;
        // The caption has to be a beginning of the label, not the reverse: "Zoom" is refused
        // because of "Zoom In", while "Zoom Inward" is longer than that label and gets past it.
        if (c.size() <= l.size() && SameIgnoringCase(c, l.substr(0, c.size()))) return true;
    }
    // Trailing dots are gone, so these catch only text after the dot, such as "Print.x"; a plain
    // "Print." was already refused as "Print".
    return BeginsIgnoringCase(c, 0, "Print.") || BeginsIgnoringCase(c, 0, "Settings.");
}

std::string MenuCaptionRules::Check(const std::string& caption, std::string* comparedOut) const {
    size_t from = 0, to = caption.size();
    while (from < to && IsBlank(static_cast<unsigned char>(caption[from]))) ++from;
    while (to > from && IsBlank(static_cast<unsigned char>(caption[to - 1]))) --to;
    if (from == to) return std::string();
    const std::string trimmed = FirstCharacters(caption.substr(from, to - from), kMaxCaptionCharacters);
    const std::string compared = WithoutAmpersands(trimmed);
    if (compared.empty() || IsReservedMenuCaption(compared, version_, row_)) return std::string();
    // This comparison is exact, unlike the reserved ones: after "Foo", "&Foo" is a repeat but
    // "foo" is not.
    for (const std::string& earlier : accepted_)
        if (earlier == compared) return std::string();
    // Tried at each position, so "MySettings" is refused at offset 2.
    for (size_t i = 0; i < compared.size(); ++i)
        for (const char* word : kReservedWords)
            if (BeginsIgnoringCase(compared, i, word)) return std::string();
    *comparedOut = compared;
    return strip_ ? compared : trimmed;
}
