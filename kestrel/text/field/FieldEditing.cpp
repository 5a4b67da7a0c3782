// Reading a field's characters out, deleting and inserting ranges, and the restrict text with
// the set of characters it accepts.
#include <algorithm>

#include "kestrel/text/field/EditText.h"

#include "core/StringRep16.h"
#include "core/Utf16Text.h"
#include "host/PlatformText.h"
#include "kestrel/text/field/FieldInternal.h"

using fieldinternal::IsLineBreak;

// An index into the result is a text position, line breaks included, so callers can erase or
// insert by position without regard to lines.
std::vector<EditChar> EditText::Flatten() const {
    std::vector<EditChar> all;
    all.reserve(size_t(textLength_));
    for (const EditLine& line : lines_) all.insert(all.end(), line.chars.begin(), line.chars.end());
    return all;
}

// Takes the whole new text and makes it the field's content. If Reflow can't do it, the text is
// put into one line and Relayout breaks it up again.
void EditText::Rebuild(std::vector<EditChar> all) {
    // Only the lines the change reaches are laid out again, when that can be done (and the
    // lines stand as the last layout left them).
    if (relayoutPending || !Reflow(all)) {
        lines_.clear();
        lines_.emplace_back();
        // The length is read before the move below empties the vector.
        textLength_ = int32_t(all.size());
        lines_.back().chars = std::move(all);
        Relayout();
    }
    // A shorter text may have left these past its end. The scroll limit comes last, as it is
    // measured on the new lines.
    selectionStart = std::clamp(selectionStart, 0, textLength_);
    caretIndex = std::clamp(caretIndex, 0, textLength_);
    scrollH = std::clamp(scrollH, 0, GetMaxScrollH());
}

uint16_t EditText::CodeAt(int32_t p) const {
    if (p < 0 || p >= textLength_) return 0;
    int32_t at = 0;
    for (const EditLine& line : lines_) {
        if (p < at + line.Count()) return line.chars[size_t(p - at)].code;
        at += line.Count();
    }
    return 0;
}

// True when p falls between the two halves of a surrogate pair, where a caret would split one
// character. Both ends of the text give false.
bool EditText::IsPairAt(int32_t p) const {
    return p > 0 && p < textLength_ && IsSurrogatePair(CodeAt(p - 1), CodeAt(p));
}

// Positions count every stored unit, but a CR is left out of the result, so the string can be
// shorter than the range: the four units a, CR, LF, b come out as "a\nb", or as "a\rb" with CR as
// lineBreak.
std::u16string EditText::GetTextRange(int32_t from, int32_t to, char16_t lineBreak) const {
    std::u16string out;
    from = std::max(from, 0);
    to = std::min(to, textLength_);
    int32_t at = 0;
    for (const EditLine& line : lines_) {
        for (const EditChar& c : line.chars) {
            if (at >= from && at < to) {
                if (c.code == 10)
                    out.push_back(lineBreak ? lineBreak : u'\n');
                else if (c.code != 13)
                    out.push_back(char16_t(c.code));
            }
            ++at;
        }
    }
    return out;
}

std::u16string EditText::ScriptInsertion(std::u16string text) {
    std::replace(text.begin(), text.end(), u'\r', u'\n');
    return text;
}

std::string EditText::EncodeMovieText(const std::u16string& text) const {
    std::string out;
    // Units of old movies may hold a two-byte character, which is written high byte first: 0x82A0
    // becomes the bytes 82 A0, and 0x41 the single byte 41.
    if (movieVersion_ < 6) {
        for (char16_t u : text) {
            if (u >= 256) out.push_back(char(u >> 8));
            out.push_back(char(u & 0xFF));
        }
        return out;
    }
    return Utf16ToUtf8(text);
}

std::string EditText::GetTextBytes(int32_t from, int32_t to) const { return EncodeMovieText(GetTextRange(from, to)); }

// Without a NUL, find gives npos, the largest size, so the smaller of the two is the whole string.
void EditText::InsertText(const std::string& bytes, bool fromUser) {
    // A NUL ends the text.
    const size_t length = std::min(bytes.size(), bytes.find('\0'));
    // Old movies' text is in the system code page, whose two-byte characters are one unit.
    if (movieVersion_ < 6) {
        ReplaceSelection(ByteStringToUnits(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(length),
                                           PlatformSystemCodePageIsLeadByte),
                         fromUser, true);
        return;
    }
    ReplaceSelection(DecodeMovieText(bytes.data(), length), fromUser, true);
}

void EditText::DeleteText(int32_t from, int32_t to) {
    from = std::clamp(from, 0, textLength_);
    to = std::clamp(to, 0, textLength_);
    if (from >= to || lines_.empty()) return;
    std::vector<EditChar> all = Flatten();
    all.erase(all.begin() + from, all.begin() + to);
    // Done before the rebuild, so that the images' positions already match the shortened text when
    // it is laid out.
    RemoveInlineObjects(from, to);
    textEdited = true;
    Rebuild(std::move(all));
    needsRedraw = true;
}

void EditText::RemoveInlineObjects(int32_t from, int32_t to) {
    if (from >= to) return;
    // Taken off the list before their clips go: what removing a clip runs may change the text.
    std::vector<InlineObject> gone;
    std::erase_if(inlineObjects_, [&](InlineObject& o) {
        const bool goes = o.position >= from && o.position < to;
        if (goes) gone.push_back(o);
        return goes;
    });
    // Images behind the gap move with their characters: after deleting 3 to 7, one at 9 stands at
    // 5 and one at 7 at 3.
    for (InlineObject& o : inlineObjects_)
        if (o.position >= to) o.position -= to - from;
    for (InlineObject& o : gone) ReleaseInlineObject(o);
}

void EditText::SetRestrict(const std::optional<std::u16string>& text) {
    // No value lifts the restriction; an empty text (from version 9 on) accepts nothing.
    // Before version 9 an empty text is no text: a field without a restrict keeps none.
    if (text && text->empty() && movieVersion_ < 9 && !hasRestrict_) return;
    // An old movie that already has a restrict gets here with an empty text too. It is stored, and
    // a RestrictSet made from it for that version accepts everything.
    if (text) {
        restrict_ = *text;
        hasRestrict_ = true;
    } else {
        restrict_.clear();
        hasRestrict_ = false;
    }
}

std::optional<std::u16string> EditText::GetRestrict() const {
    if (!hasRestrict_) return std::nullopt;
    return restrict_;
}

void RestrictSet::Init(const std::u16string& restrict, bool restricted, int32_t movieVersion) {
    restricted_ = restricted;
    movieVersion_ = movieVersion;
    bits_.clear();
    if (restrict.empty()) return;
    // One bit for each 16-bit code: 8192 bytes of 8 bits are 65536. A leading '^' starts from
    // everything accepted, and the loop then meets the same '^' and turns to excluding: "^a-z"
    // clears just a to z.
    bits_.assign(8192, restrict[0] == u'^' ? 0xFF : 0x00);
    auto set = [this](uint32_t code, bool on) {
        uint8_t& byte = bits_[code >> 3];
        const uint8_t bit = uint8_t(1u << (code & 7));
        byte = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    };
    // Each unescaped '^' switches between adding and removing, so "A-Z^Q" accepts the capitals
    // without Q. A backslash makes the next character literal, also as the end of a range.
    bool include = true, rangePending = false, escaped = false;
    uint32_t rangeStart = 0;
    for (char16_t u : restrict) {
        const uint32_t c = u;
        if (!escaped) {
            if (c == '-') {
                rangePending = true;
                continue;
            }
            if (c == '\\') {
                escaped = true;
                continue;
            }
            if (c == '^') {
                include = !include;
                continue;
            }
        }
        escaped = false;
        if (rangePending) {
            // The first end was set when it was read, so a backward range such as "z-a" leaves
            // just z. The 32-bit counter lets a range up to 0xFFFF end.
            for (uint32_t k = rangeStart; k <= c; ++k) set(k, include);
            rangePending = false;
            rangeStart = 0;
        } else {
            set(c, include);
            rangeStart = c;
        }
    }
}

bool RestrictSet::Accepts(uint16_t code) const {
    if (!restricted_) return true;
    // No bits means an empty restrict text: older movies then accept every character, version 9
    // and later none.
    if (bits_.empty()) return movieVersion_ < 9;
    // Code 65 is looked up in byte 8, bit 1.
    return (bits_[code >> 3] >> (code & 7)) & 1;
}
