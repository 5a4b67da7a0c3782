/*
 * Joins the characters of a clip's static texts, and of certain text fields, into one string, and
 * translates between positions in it and glyph numbers inside each text. Build comes first and
 * records the string together with one depth and length for each text. Later queries limit their
 * range, then walk those entries with a running base, so that position minus base is the number
 * within the entry. Nodes are not held but looked up again by depth on each query. Selection flags
 * and highlight colour live in a record on each static text node, which the SObject methods here
 * create, resize and drop.
 */
#include "kestrel/render/StaticTextSnapshot.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>

#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/text/field/EditText.h"

namespace render {

namespace {

const std::u16string kLineFeed = u"\n";

// The static text at `depth` among the node's children.
SObject* TextAtDepth(SObject* parent, int32_t depth)
{
    for (SObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling)
        if (c->depth == depth && c->character && c->character->type == kCharText)
            return c;
    return nullptr;
}

// A text field that takes part in snapshots of a movie of `version`.
bool SnapshotField(const SObject* node, int32_t version)
{
    const EditText* field = node->TextField();
    return version > 9 && node->character && node->character->type == kCharEditText && field &&
           (field->flags & EditText::kWasStatic);
}

SObject* FieldAtDepth(SObject* parent, int32_t depth)
{
    for (SObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling)
        if (c->depth == depth && c->character && c->character->type == kCharEditText && c->TextField())
            return c;
    return nullptr;
}

// Distances from this many pixels on reach this many twips.
constexpr double kFarthest = 32767;

// Folds one UTF-16 unit at a time under the C locale in force, so the two halves of a surrogate
// pair are folded separately.
char16_t Folded(char16_t c) { return char16_t(std::towlower(wint_t(c))); }

} // namespace

} // namespace render

// Returns the node's record, made on demand with one flag for each of `count` glyphs, or null for
// a node that is not static text. A record of another size is dropped with its flags, since they
// would no longer match the glyphs, but its colour is carried into the new one.
GlyphSelection* SObject::GetGlyphSelection(uint32_t count)
{
    if (!character || character->type != kCharText)
        return nullptr;
    std::unique_ptr<GlyphSelection>& record = WritableAux().glyphSelection;
    uint32_t colour = GlyphSelection::kDefaultColour;
    if (record && record->flags.size() != count) {
        colour = record->colour;
        ClearGlyphSelection();
    }
    if (!record) {
        record = std::make_unique<GlyphSelection>();
        record->colour = colour;
        record->flags.assign(count, 0);
    }
    return record.get();
}

// A range that is not wholly inside 0..count - 1 is ignored rather than cut, so callers limit it
// first. The record is created even when the call then changes nothing.
void SObject::SetGlyphSelection(uint32_t count, int32_t first, int32_t last, bool select)
{
    GlyphSelection* record = GetGlyphSelection(count);
    if (!record || first < 0 || first > last || uint32_t(last) >= count)
        return;
    bool changed = false;
    for (int32_t i = first; i <= last; ++i) {
        changed = changed || record->flags[size_t(i)] != uint8_t(select);
        record->flags[size_t(i)] = uint8_t(select);
    }
    if (!changed)
        return;
    // Counting the value 1 relies on the flags being strictly 0 or 1, which the conversion from
    // bool ensures. SelectedGlyphs relies on this count being current.
    record->selectedCount = uint32_t(std::count(record->flags.begin(), record->flags.end(), uint8_t(1)));
    Modify(kChanged);
}

// Drops the colour along with the flags. A node without a record is left unmodified.
void SObject::ClearGlyphSelection()
{
    if (!Aux().glyphSelection)
        return;
    WritableAux().glyphSelection.reset();
    Modify(kChanged);
}

const GlyphSelection* SObject::SelectedGlyphs() const
{
    // A record may exist only to hold a colour, so its presence alone does not mean that a glyph
    // is selected.
    const GlyphSelection* record = Aux().glyphSelection.get();
    return record && record->selectedCount > 0 ? record : nullptr;
}

namespace render {

namespace {

// Whether glyph `i` of the node's text is selected (a node without a record has none).
bool GlyphSelected(const SObject* node, int32_t i)
{
    const GlyphSelection* record = node ? node->Aux().glyphSelection.get() : nullptr;
    return record && i >= 0 && size_t(i) < record->flags.size() && record->flags[size_t(i)];
}

} // namespace

// Appends to text_ and entries_ without emptying them, so it belongs on a new object, once. A
// static text without glyphs makes the whole call fail, while an empty field just adds an entry of
// length 0.
bool StaticTextSnapshot::Build(SObject* clip)
{
    // The version of the movie whose timeline the clip is.
    ScriptThread* timeline = clip ? (clip->ownThread ? clip->ownThread : clip->thread) : nullptr;
    // With no movie to ask, the version is 0, which leaves text fields out.
    const ScriptPlayer* movie = timeline ? timeline->movie : clip && clip->character ? clip->character->movie : nullptr;
    const int32_t version = movie ? movie->GetMovieVersion() : 0;
    std::vector<std::pair<int32_t, SObject*>> texts;
    for (SObject* c = clip ? clip->firstChild : nullptr; c; c = c->nextSibling)
        if ((c->character && c->character->type == kCharText) || SnapshotField(c, version))
            texts.emplace_back(c->tabIndex, c);
    // The sort must be stable, because texts with equal tab indices keep the sibling order they
    // were collected in.
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [tab, node] : texts) {
        std::u16string chars;
        const bool field = node->character->type == kCharEditText;
        if (field)
            chars = node->TextField()->GetText();
        else if (!StaticTextChars(node->character, std::u16string(), &chars))
            return false;
        text_ += chars;
        entries_.push_back({node->depth, int32_t(chars.size()), field});
    }
    // A new snapshot starts with nothing selected.
    for (const auto& [tab, node] : texts)
        node->ClearGlyphSelection();
    return true;
}

SObject* StaticTextSnapshot::EntryNode(SObject* clip, const Entry& e) const
{
    return e.field ? FieldAtDepth(clip, e.depth) : TextAtDepth(clip, e.depth);
}

bool StaticTextSnapshot::Live(SObject* clip) const
{
    if (!clip)
        return false;
    // The match is by depth and kind, not by node identity. A snapshot without entries is live for
    // any clip that is not null.
    for (const Entry& e : entries_)
        if (!EntryNode(clip, e))
            return false;
    return true;
}

bool StaticTextSnapshot::Clamp(SObject* clip, int32_t* first, int32_t* last) const
{
    if (text_.empty() || !Live(clip))
        return false;
    // With 10 characters, 7..3 becomes 7..7, 12..20 becomes 9..9 and -5..-2 becomes 0..0, so a
    // range outside the text still yields the character at that end.
    const int32_t top = int32_t(text_.size()) - 1;
    *last = std::max(std::max(*last, *first), 0);
    *first = std::min(std::max(*first, 0), top);
    *last = std::min(*last, top);
    return true;
}

std::u16string StaticTextSnapshot::LinedGlyphs(SObject* clip, size_t entry, int32_t first, int32_t last) const
{
    if (entries_[entry].field) {
        // A field's part, its paragraph ends as the line feeds the static texts give.
        int32_t start = 0;
        // first and last count from the entry's start, so the lengths of the entries before it are
        // added to reach the field's part of text_.
        for (size_t k = 0; k < entry; ++k)
            start += entries_[k].count;
        std::u16string part = text_.substr(size_t(start + first), size_t(last - first + 1));
        std::replace(part.begin(), part.end(), u'\r', u'\n');
        return part;
    }
    // text_ holds no line breaks, so the static text is read again with them, and `starts` gives
    // each glyph's offset in that longer string. The text now at this depth may be shorter than
    // the recorded one, hence the check of last against starts.
    SObject* node = TextAtDepth(clip, entries_[entry].depth);
    std::u16string lined;
    std::vector<int32_t> starts;
    if (!node || !StaticTextChars(node->character, kLineFeed, &lined, &starts) || last >= int32_t(starts.size()))
        return std::u16string();
    // A line feed is written before the start of the glyph it precedes is noted, so cutting at the
    // next glyph's start keeps it. For the lines AB and CD the string is "AB\nCD" with starts 0,
    // 1, 3, 4, and glyph 1 alone gives "B\n".
    const size_t end = size_t(last) + 1 < starts.size() ? size_t(starts[size_t(last) + 1]) : lined.size();
    return lined.substr(size_t(starts[size_t(first)]), end - size_t(starts[size_t(first)]));
}

int32_t StaticTextSnapshot::CharCount(SObject* clip) const { return Live(clip) ? int32_t(text_.size()) : 0; }

int32_t StaticTextSnapshot::FindText(SObject* clip, int32_t begin, const std::u16string& needle,
                                     bool caseSensitive) const
{
    const int32_t n = int32_t(needle.size());
    // Here begin is not limited to the text: a negative one, or one at or past the end, finds
    // nothing, as does an empty needle.
    if (n == 0 || text_.empty() || begin < 0 || begin >= int32_t(text_.size()) || !Live(clip))
        return -1;
    // Entries are joined with nothing between them, so a match may begin in one text and end in
    // the next.
    for (int32_t at = begin; at + n <= int32_t(text_.size()); ++at) {
        int32_t i = 0;
        for (; i < n; ++i) {
            const char16_t a = text_[size_t(at + i)], b = needle[size_t(i)];
            if (caseSensitive ? a != b : Folded(a) != Folded(b))
                break;
        }
        if (i == n)
            return at;
    }
    return -1;
}

bool StaticTextSnapshot::GetSelected(SObject* clip, int32_t first, int32_t last) const
{
    if (!Clamp(clip, &first, &last))
        return false;
    int32_t base = 0;
    for (const Entry& e : entries_) {
        const SObject* node = TextAtDepth(clip, e.depth);
        for (int32_t i = std::max(first - base, 0); i < e.count && base + i <= last; ++i)
            if (GlyphSelected(node, i))
                return true;
        base += e.count;
    }
    return false;
}

void StaticTextSnapshot::SetSelected(SObject* clip, int32_t begin, int32_t end, bool select)
{
    // This must precede Clamp, which would raise the empty range 4..3 to 4..4 and select a glyph.
    // It also keeps end - 1 from overflowing.
    if (end <= begin)
        return;
    int32_t first = begin, last = end - 1;
    if (!Clamp(clip, &first, &last))
        return;
    int32_t base = 0;
    for (const Entry& e : entries_) {
        // With entries of 5 and 4 characters, the range 3..6 becomes 3..4 in the first and 0..1 in
        // the second. An entry outside the range, or of length 0, gets from above to and is
        // skipped.
        const int32_t from = std::max(first - base, 0), to = std::min(last - base, e.count - 1);
        if (from <= to) {
            if (SObject* node = TextAtDepth(clip, e.depth))
                node->SetGlyphSelection(uint32_t(e.count), from, to, select);
        }
        base += e.count;
    }
}

void StaticTextSnapshot::SetSelectColor(SObject* clip, uint32_t rgb)
{
    // The alpha byte is forced to FF, so 0x123456 is kept as 0xFF123456. It is stored even when
    // the snapshot is no longer live.
    selectColor_ = 0xFF000000u | (rgb & 0x00FFFFFFu);
    if (!Live(clip))
        return;
    for (const Entry& e : entries_) {
        SObject* node = TextAtDepth(clip, e.depth);
        // Records are made even where nothing is selected, so that a later SetSelected finds the
        // colour already in place.
        GlyphSelection* record = node ? node->GetGlyphSelection(uint32_t(e.count)) : nullptr;
        if (!record)
            continue;
        record->colour = selectColor_;
        node->Modify(SObject::kChanged);
    }
}

void StaticTextSnapshot::ClearSelections(SObject* clip) const
{
    // Live is not asked for here, so when some texts have gone the remaining ones are still
    // cleared.
    for (const Entry& e : entries_)
        if (SObject* node = e.field ? nullptr : TextAtDepth(clip, e.depth))
            node->ClearGlyphSelection();
}

std::u16string StaticTextSnapshot::GetSelectedText(SObject* clip, bool lineEndings) const
{
    std::u16string out;
    if (!Live(clip))
        return out;
    int32_t base = 0;
    // The entry count, which is no valid index, stands for no entry having given text yet.
    size_t lastEntry = entries_.size();
    for (size_t k = 0; k < entries_.size(); ++k) {
        const Entry& e = entries_[k];
        const SObject* node = TextAtDepth(clip, e.depth);
        for (int32_t j = 0; j < e.count; ++j) {
            if (!GlyphSelected(node, j))
                continue;
            if (!lineEndings) {
                out += text_[size_t(base + j)];
                continue;
            }
            // The last glyph of a text brings no line feed of its own, so the break between two
            // texts is added here, and only between those with selected glyphs.
            if (lastEntry != entries_.size() && lastEntry != k)
                out += kLineFeed;
            out += LinedGlyphs(clip, k, j, j);
            lastEntry = k;
        }
        base += e.count;
    }
    return out;
}

std::u16string StaticTextSnapshot::GetText(SObject* clip, int32_t first, int32_t last, bool lineEndings) const
{
    std::u16string out;
    if (!Clamp(clip, &first, &last))
        return out;
    if (!lineEndings)
        return text_.substr(size_t(first), size_t(last - first + 1));
    int32_t base = 0;
    bool any = false;
    for (size_t k = 0; k < entries_.size(); ++k) {
        const Entry& e = entries_[k];
        const int32_t from = std::max(first - base, 0), to = std::min(last - base, e.count - 1);
        if (from <= to) {
            if (any)
                out += kLineFeed;
            out += LinedGlyphs(clip, k, from, to);
            any = true;
        }
        base += e.count;
    }
    return out;
}

int32_t StaticTextSnapshot::HitTestTextNearPos(SObject* clip, double x, double y, double maxDistance) const
{
    if (!Live(clip))
        return -1;
    auto twips = [](double v) {
        // Fractions of a twip are cut toward zero, so 1.99 pixels give 39. The limits keep the
        // conversion to int32_t defined, and NaN becomes 0.
        const double t = std::trunc(v * 20);
        return std::isnan(t) ? 0 : int32_t(std::clamp(t, double(INT32_MIN), double(INT32_MAX)));
    };
    const int64_t reach = std::fabs(maxDistance) >= kFarthest ? int64_t(kFarthest) : twips(maxDistance);
    GlyphSearch search;
    search.point = {twips(x), twips(y)};
    // With a reach of 0 only a glyph whose cell holds the point can answer.
    search.trackNearest = reach != 0;
    for (const Entry& e : entries_) {
        SObject* node = e.field ? nullptr : TextAtDepth(clip, e.depth);
        if (node)
            FindStaticGlyph(node->character, node->matrix, &search);
        if (search.hit >= 0)
            return search.hit;
        // Fields are counted too, so that the numbers found are positions in text_.
        search.base += e.count;
    }
    // Distances are compared squared, to the centre of the cell: 10 pixels reach 200 twips, or
    // 40000, so a centre 250 twips away, at 62500, is refused. The squaring also drops the sign of
    // maxDistance. With no candidate, nearestSquared is still INT64_MAX and the answer is -1.
    if (reach == 0 || reach * reach < search.nearestSquared)
        return -1;
    return search.nearest;
}

bool StaticTextSnapshot::GetTextRunInfo(SObject* clip, int32_t first, int32_t last,
                                        std::vector<GlyphRunInfo>* out) const
{
    // An empty or gone snapshot counts as success with nothing appended.
    if (!Clamp(clip, &first, &last))
        return true;
    int32_t base = 0;
    for (const Entry& e : entries_) {
        const int32_t from = std::max(first - base, 0), to = std::min(last - base, e.count - 1);
        if (from <= to) {
            // A range that touches a field entry fails here, and records already appended for
            // earlier entries stay in `out`.
            SObject* node = e.field ? nullptr : TextAtDepth(clip, e.depth);
            if (!node)
                return false;
            const GlyphSelection* record = node->Aux().glyphSelection.get();
            // An empty list is enough for a node without a record, since StaticGlyphRuns takes
            // glyphs past its end as unselected.
            static const std::vector<uint8_t> kNone;
            if (!StaticGlyphRuns(node->character, node->matrix, from, to, record ? record->flags : kNone, out))
                return false;
        }
        base += e.count;
    }
    return true;
}

} // namespace render
