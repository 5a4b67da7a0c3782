// Word wrap as lines are broken and joined again: the re-layout driver re-wraps the lines from
// a first line on, paragraph by paragraph from version 8 (line by line before), starting each
// line's search from a guess made of the text's average character width and measuring the
// text between break opportunities a segment at a time. An edit changes the lines it touches
// in place and re-wraps from the line before it to the end of its paragraph; a line that
// breaks where it broke before ends the pass for its paragraph. Images floating beside the
// lines take room from lines further down: with them every line from the edit on is broken
// again, the float pass starting from the state the lines above give it.
#include <algorithm>
#include <cmath>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/FieldInternal.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace {

bool IsBreakCode(uint16_t c) { return c == 13 || c == 10; }
bool IsSpaceCode(uint16_t c) { return c == 32 || c == 160; }

bool SameChar(const EditChar& a, const EditChar& b)
{
    return a.code == b.code && a.charFormat == b.charFormat && a.paraFormat == b.paraFormat;
}

} // namespace

bool EditText::LineFrame(int32_t i, int32_t* leftEdge, int32_t* rightEdge) const
{
    if (!(flags & kWordWrap) || fieldinternal::RectIsEmpty(bounds) || lines_[size_t(i)].Count() == 0)
        return false;
    const int32_t x0 = bounds.xmin, x1 = bounds.xmax;
    // The breakers keep the text inside the field: a negative margin gives no room beyond it.
    const int32_t left = std::max(LineLeftMargin(i), 0), right = std::max(LineRightMargin(i), 0);
    *leftEdge = std::min(x1, x0 + std::min(x1 - x0, left));
    *rightEdge = std::max(std::max(x0, x1 - std::min(x1 - x0, right)), *leftEdge);
    return true;
}

int32_t EditText::MeasureRange(int32_t lineIndex, int32_t first, int32_t end, int32_t pen)
{
    const EditLine& line = lines_[size_t(lineIndex)];
    end = std::min(end, line.Count());
    ++rangesMeasured_;
    const ParaFormat& p = ParaOfLine(lineIndex);
    int32_t lastFormat = -1;
    FormatFont g;
    double x = pen;
    for (int32_t k = std::max(first, 0); k < end; ++k) {
        const EditChar& c = line.chars[size_t(k)];
        const CharFormat& f = charFormats_[c.charFormat];
        if (c.charFormat != lastFormat) {
            g = FontFor(f);
            lastFormat = c.charFormat;
        }
        if (IsBreakCode(c.code))
            continue;
        if (c.code == 9 && !IsPassword()) {
            x = TabEnd(p, f, int32_t(std::floor(x)), LineLeftMargin(lineIndex));
            continue;
        }
        // The kerning partner is the next character, in whatever format; the range's last has
        // none.
        const uint16_t next = k + 1 < end ? line.chars[size_t(k) + 1].code : 0;
        x = std::min(x + CharAdvance(f, g, c.code, next), double(kFarRight));
    }
    return int32_t(std::floor(x));
}

int32_t EditText::TakeOff(int32_t lineIndex, int32_t to, int32_t from, int32_t x, int32_t start)
{
    // The x after character `to` when the line ended after `from`: the characters between
    // are taken off, measured alone unless a tab's width depends on where it stands.
    const EditLine& line = lines_[size_t(lineIndex)];
    for (int32_t k = to + 1; k <= from; ++k)
        if (line.chars[size_t(k)].code == 9 && !IsPassword())
            return MeasureRange(lineIndex, 0, to + 1, start);
    return x - (MeasureRange(lineIndex, to + 1, from + 1, 0));
}

int32_t EditText::GuessLastFit(int32_t width, int32_t estimate, int32_t paragraphEnd, int32_t count) const
{
    if (estimate < 1)
        return paragraphEnd;
    const int32_t q = width / estimate;
    if (q < 1)
        return paragraphEnd;
    const int32_t guess = q == 1 ? q : q - 1;
    return guess >= count ? paragraphEnd : std::min(guess, paragraphEnd);
}

int32_t EditText::ParagraphBreakPoint(int32_t i, int32_t estimate)
{
    ++linesBroken_;
    int32_t leftEdge = 0, rightEdge = 0;
    if (!LineFrame(i, &leftEdge, &rightEdge))
        return -1;
    const EditLine& line = lines_[size_t(i)];
    const int32_t n = line.Count();
    // The paragraph ends at the line's first return or line feed.
    int32_t end = n - 1;
    for (int32_t k = 0; k < n; ++k)
        if (IsBreakCode(line.chars[size_t(k)].code)) {
            end = k;
            break;
        }
    const int32_t start = LineStartX(i);
    auto opportunity = [&](int32_t j) { return CanBreakAfter(line.chars, j); };
    int32_t u = GuessLastFit(rightEdge - leftEdge, estimate, end, n);
    // The last break opportunity at or before the guess, and the x after it.
    int32_t f = 0, g = 0;
    bool found = false;
    auto measureTo = [&] {
        f = u;
        while (f >= 0 && !opportunity(f))
            --f;
        found = f >= 0;
        if (!found)
            f = u;
        g = MeasureRange(i, 0, std::min(f + 1, n), start);
    };
    measureTo();
    // Text measured as it is drawn turned or skewed on the screen, fitted to the pixel grid,
    // is not as wide as the average that made the guess: a guess that does not fit is scaled
    // down by how far it overshoots before the search steps back a word at a time.
    if (transformedTextPath_ && glyphDrawer_ && AdvancedGridFit() == TextRenderSettings::kGridPixel &&
        ParaOfLine(i).align == 0) {
        while (g > rightEdge && f != 0) {
            const int64_t span = int64_t(g) - leftEdge;
            u = span <= 0 ? 0 : int32_t(std::max<int64_t>(0, int64_t(f) * (int64_t(rightEdge) - leftEdge) / span));
            if (u >= n)
                u = end;
            measureTo();
        }
    }
    if (g > rightEdge) {
        // Back over earlier opportunities while the text does not fit; a word wider than the
        // line is cut between characters.
        if (found) {
            for (int32_t k = f - 1; g > rightEdge && k >= 0; --k) {
                if (!opportunity(k))
                    continue;
                g = TakeOff(i, k, f, g, start);
                f = k;
            }
        }
        while (g > rightEdge && f > 0) {
            g = TakeOff(i, f - 1, f, g, start);
            --f;
        }
        u = f;
    } else {
        // Forward over the later opportunities whose words still fit, a segment at a time.
        bool extended = false, seen = found, noMore = false;
        for (;;) {
            int32_t j = f + 1;
            const int64_t scan = int64_t(f) + 1 + std::max(rightEdge - g, 0);
            while (j <= end && j <= scan && !opportunity(j))
                ++j;
            if (j > end || j > scan) {
                noMore = true;
                break;
            }
            seen = true;
            const int32_t to = MeasureRange(i, f + 1, j + 1, g);
            if (to > rightEdge)
                break;
            f = j;
            g = to;
            extended = true;
        }
        // The rest of the paragraph, when it is short enough and fits.
        if (noMore && f < end && int64_t(end) - f < int64_t(rightEdge) - g) {
            const int32_t to = MeasureRange(i, f + 1, end + 1, g);
            if (to <= rightEdge) {
                f = end;
                g = to;
                extended = true;
            }
        }
        u = f;
        // From version 9 a line without any break opportunity is filled up to its edge.
        if (movieVersion_ >= 9 && !seen && !extended) {
            while (u < end && !opportunity(u)) {
                const int32_t to = MeasureRange(i, u + 1, u + 2, g);
                if (to > rightEdge)
                    break;
                g = to;
                ++u;
            }
        }
    }
    // Spaces after the break, and a line break after them, stay on the line.
    if (IsBreakCode(line.chars[size_t(u)].code)) {
    } else if (u + 1 < n && IsBreakCode(line.chars[size_t(u) + 1].code)) {
        ++u;
    } else {
        while (u + 1 < n && IsSpaceCode(line.chars[size_t(u) + 1].code))
            ++u;
        if (u + 1 < n && IsBreakCode(line.chars[size_t(u) + 1].code))
            ++u;
    }
    return u + 1 >= n ? -1 : u;
}

int32_t EditText::LineBreakPointPre8(int32_t i, int32_t estimate)
{
    ++linesBroken_;
    int32_t leftEdge = 0, rightEdge = 0;
    if (!LineFrame(i, &leftEdge, &rightEdge))
        return -1;
    const EditLine& line = lines_[size_t(i)];
    const int32_t n = line.Count();
    const int32_t start = LineStartX(i);
    auto opportunity = [&](int32_t j) { return CanBreakAfter(line.chars, j); };
    // Nothing is searched past the line's first return or line feed.
    int32_t last = n - 1;
    for (int32_t k = 0; k < n; ++k)
        if (IsBreakCode(line.chars[size_t(k)].code)) {
            last = k;
            break;
        }
    int32_t guess = GuessLastFit(rightEdge - leftEdge, estimate, last, n);
    // Players of recent content start from the space when the guess ends a word just before
    // one.
    if (ActiveMovieVersion() > 27 && guess >= 0 && guess < n - 1 && line.chars[size_t(guess)].code != 32 &&
        line.chars[size_t(guess) + 1].code == 32)
        ++guess;
    int32_t u = guess;
    if (last > guess || !IsBreakCode(line.chars[size_t(last)].code)) {
        while (u >= 0 && !opportunity(u))
            --u;
        if (u < 0)
            u = guess;
    } else {
        u = last;
    }
    int32_t nEnd = u;
    int32_t v = MeasureRange(i, 0, std::min(u + 1, n), start);
    if (v > rightEdge) {
        // Back over earlier opportunities until the text fits, then a character at a time.
        int32_t k = nEnd - 1;
        while (v > rightEdge && k >= 0) {
            while (k >= 0 && !opportunity(k))
                --k;
            if (k < 0)
                break;
            v = TakeOff(i, k, nEnd, v, start);
            nEnd = k;
            --k;
        }
        while (v > rightEdge && nEnd > 0) {
            v = TakeOff(i, nEnd - 1, nEnd, v, start);
            --nEnd;
        }
    } else {
        // Forward over later opportunities while their words fit; with none left, a
        // character at a time.
        for (;;) {
            int32_t j = nEnd + 1;
            while (j <= last && !opportunity(j) && !IsBreakCode(line.chars[size_t(j)].code))
                ++j;
            if (j > last) {
                while (nEnd < last) {
                    const int32_t to = MeasureRange(i, nEnd + 1, nEnd + 2, v);
                    if (to > rightEdge)
                        break;
                    v = to;
                    ++nEnd;
                }
                break;
            }
            const int32_t to = MeasureRange(i, nEnd + 1, j + 1, v);
            if (to > rightEdge)
                break;
            nEnd = j;
            v = to;
        }
    }
    // Where the line is split, from the last character that fits.
    if (nEnd >= n - 1)
        return -1;
    const uint16_t after = line.chars[size_t(nEnd) + 1].code;
    int32_t o = 0;
    if (IsBreakCode(line.chars[size_t(nEnd)].code)) {
        o = nEnd + 1;
    } else if (after == 32 || after == 10) {
        o = std::min(nEnd + 2, n);
    } else if (opportunity(nEnd)) {
        o = nEnd + 1;
    } else {
        int32_t k = nEnd - 1;
        while (k >= 0 && !opportunity(k))
            --k;
        o = k >= 0 ? k + 1 : nEnd + 1;
    }
    return o > 0 && o < n ? o - 1 : -1;
}

void EditText::SplitAfter(int32_t i, int32_t u)
{
    EditLine& line = lines_[size_t(i)];
    EditLine rest;
    rest.chars.assign(line.chars.begin() + u + 1, line.chars.end());
    line.chars.resize(size_t(u) + 1);
    line.DropLayoutCache();
    lines_.insert(lines_.begin() + i + 1, std::move(rest));
}

int32_t EditText::JoinNext(int32_t i)
{
    EditLine& line = lines_[size_t(i)];
    const int32_t boundary = line.Count();
    std::vector<EditChar>& next = lines_[size_t(i) + 1].chars;
    line.chars.insert(line.chars.end(), next.begin(), next.end());
    line.DropLayoutCache();
    lines_.erase(lines_.begin() + i + 1);
    return boundary;
}

int32_t EditText::FirstInnerBreak(int32_t i) const
{
    const EditLine& line = lines_[size_t(i)];
    for (int32_t k = 0; k + 1 < line.Count(); ++k)
        if (IsBreakCode(line.chars[size_t(k)].code))
            return k;
    return -1;
}

int32_t EditText::ParagraphEndFrom(int32_t i) const
{
    while (i + 1 < LineCount() && !lines_[size_t(i)].EndsParagraph())
        ++i;
    return i;
}

void EditText::FloatsPassed(int32_t i)
{
    // The float pass goes on below a line that is done, unless only the empty line after
    // the text's last line break follows (the last line's images are placed below the text).
    if (inlineObjects_.empty() || i + 1 >= LineCount())
        return;
    if (lines_[size_t(i)].EndsParagraph() && lines_[size_t(i) + 1].chars.empty())
        return;
    PlaceFloats(lines_[size_t(i)].Count(), i + 1, i, false);
}

void EditText::PrepareFloats(int32_t firstLine)
{
    // The images' states, the room they take and the float cursor as a pass from the first
    // line would leave them before `firstLine`: the lines above it are not broken again.
    ResetFloats();
    if (inlineObjects_.empty())
        return;
    if (inlineObjects_.front().atStart)
        PlaceFloats(0, 0, 0, true);
    for (int32_t k = 0; k < firstLine; ++k)
        FloatsPassed(k);
}

int32_t EditText::WrapParagraph(int32_t i, int32_t estimate)
{
    // Lines up to changedThrough_ were changed or made by this pass; a join with a line after
    // them, which breaks where it began, leaves that line and those after it as they were.
    // Images floating beside the lines change the room of lines further down: then every
    // line is broken again.
    const bool floats = !inlineObjects_.empty();
    int32_t keptBoundary = -1;
    auto made = [&](int32_t line) {
        if (changedThrough_ >= line)
            ++changedThrough_;
        changedThrough_ = std::max(changedThrough_, line);
    };
    for (;;) {
        const int32_t u = ParagraphBreakPoint(i, estimate);
        if (u >= 0) {
            SplitAfter(i, u);
            FloatsPassed(i);
            if (u + 1 == keptBoundary && !floats) {
                changedThrough_ = i;
                return ParagraphEndFrom(i + 1);
            }
            made(i + 1);
            keptBoundary = -1;
            ++i;
            continue;
        }
        // A line break inside the line ends it: the rest goes on as a paragraph of its own.
        if (const int32_t k = FirstInnerBreak(i); k >= 0) {
            SplitAfter(i, k);
            made(i + 1);
            FloatsPassed(i);
            return i;
        }
        if (lines_[size_t(i)].EndsParagraph()) {
            if (i + 1 == LineCount())
                lines_.emplace_back();
            else
                FloatsPassed(i);
            return i;
        }
        if (i + 1 >= LineCount())
            return i;
        const bool unchanged = i + 1 > changedThrough_;
        if (!unchanged)
            --changedThrough_;
        const int32_t boundary = JoinNext(i);
        keptBoundary = unchanged ? boundary : -1;
    }
}

void EditText::WrapLinePre8(int32_t i, int32_t estimate)
{
    for (;;) {
        if (const int32_t u = LineBreakPointPre8(i, estimate); u >= 0) {
            SplitAfter(i, u);
            FloatsPassed(i);
            return;
        }
        if (const int32_t k = FirstInnerBreak(i); k >= 0) {
            SplitAfter(i, k);
            FloatsPassed(i);
            return;
        }
        if (lines_[size_t(i)].EndsParagraph()) {
            if (i + 1 == LineCount())
                lines_.emplace_back();
            else
                FloatsPassed(i);
            return;
        }
        if (i + 1 >= LineCount())
            return;
        JoinNext(i);
    }
}

int32_t EditText::ActiveMovieVersion() const
{
    const MovieHost* host = movie_ ? movie_->host : nullptr;
    if (host && host->playerActiveMovieVersion)
        return host->playerActiveMovieVersion();
    return movieVersion_;
}

int32_t EditText::AverageAdvance(int32_t width, int32_t count, bool deviceFonts)
{
    if (count <= 0)
        return 1;
    const int32_t q = deviceFonts ? int32_t(std::lround(float(width) / float(count))) : width / count;
    return std::max(1, q);
}

int32_t EditText::RelayoutFromLine(int32_t firstLine, int32_t keepLast)
{
    if (firstLine < 0 || LineCount() - keepLast < firstLine || lines_.empty())
        return firstLine - 1;
    firstLine = std::min(firstLine, LineCount() - 1);
    PrepareFloats(firstLine);
    // The average character width of the first line's text (of its first 100 characters from
    // version 8 on) guesses where the lines end.
    int32_t estimate = 0;
    if ((flags & kWordWrap) && lines_[size_t(firstLine)].Count() > 0) {
        int32_t chars = lines_[size_t(firstLine)].Count();
        if (movieVersion_ >= 8)
            chars = std::min(chars, 100);
        const int32_t width = MeasureRange(firstLine, 0, chars, 0);
        estimate = AverageAdvance(width, chars, !UsesOutlines());
    }
    int32_t last = firstLine - 1;
    // Unless an edit said which lines it changed, none is known to be as it was.
    if (!reflowing_)
        changedThrough_ = INT32_MAX / 2;
    for (int32_t i = firstLine; i < LineCount() - keepLast; i = last + 1) {
        if (movieVersion_ >= 8) {
            last = WrapParagraph(i, estimate);
        } else {
            WrapLinePre8(i, estimate);
            last = i;
        }
    }
    return last;
}

void EditText::WrapLinesLegacy(int32_t firstLine)
{
    if (firstLine < 0 || firstLine >= LineCount())
        return;
    const bool wrap = (flags & kWordWrap) && !fieldinternal::RectIsEmpty(bounds);
    int32_t i = firstLine;
    for (;;) {
        EditLine& line = lines_[size_t(i)];
        const int32_t n = line.Count();
        int32_t split = -1;
        if (wrap && n > 0) {
            const ParaFormat& p = ParaOfLine(i);
            const int32_t limit = std::max(bounds.xmin, bounds.xmax - ScaleToLayout(p.rightMargin, false));
            int32_t end = 0;
            const LineBox box = LineBoxOf(i);
            AlignedX(i, box, n, &end, true);
            if (end >= limit) {
                const std::vector<int32_t>& x = box.runs->x;
                // The characters that fit: before the first position whose x reaches the limit.
                int32_t m = int32_t(std::lower_bound(x.begin(), x.end(), limit) - x.begin());
                m = std::min(m, n - 1);
                while (m > 0 && x[size_t(m)] >= limit)
                    --m;
                if (const int32_t k = FirstInnerBreak(i); k >= 0 && k <= m) {
                    split = k;
                } else {
                    split = m - 1;
                    for (int32_t j = m - 1; j >= 1; --j)
                        if (CanBreakAfter(line.chars, j)) {
                            split = j;
                            break;
                        }
                    // A character wider than the line stays on a line of its own: the rest
                    // of the paragraph is not run into it.
                    split = std::max(split, 0);
                }
            }
        }
        if (split >= 0 && split + 1 < n) {
            SplitAfter(i, split);
            ++i;
            continue;
        }
        if (const int32_t k = FirstInnerBreak(i); k >= 0) {
            SplitAfter(i, k);
            ++i;
            continue;
        }
        if (lines_[size_t(i)].EndsParagraph()) {
            if (i + 1 == LineCount())
                lines_.emplace_back();
            return;
        }
        if (i + 1 >= LineCount())
            return;
        JoinNext(i);
    }
}

bool EditText::Reflow(std::vector<EditChar>& all)
{
    // The last image went: lines anywhere may have room it took, and the whole text is laid
    // out again.
    if ((laidOutWithFloats_ && inlineObjects_.empty()) || lines_.empty())
        return false;
    // What is alike at both ends is kept; the change is the text between.
    const std::vector<EditChar> old = Flatten();
    size_t prefix = 0;
    while (prefix < old.size() && prefix < all.size() && SameChar(old[prefix], all[prefix]))
        ++prefix;
    size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < all.size() - prefix &&
           SameChar(old[old.size() - 1 - suffix], all[all.size() - 1 - suffix]))
        ++suffix;
    // The lines holding the changed range, and where it starts and ends in them.
    int32_t first = 0, at = 0;
    while (first + 1 < LineCount() && at + lines_[size_t(first)].Count() <= int32_t(prefix)) {
        at += lines_[size_t(first)].Count();
        ++first;
    }
    const int32_t begin = int32_t(prefix) - at;
    const int32_t oldEnd = int32_t(old.size() - suffix);
    int32_t last = first, lastAt = at;
    while (last + 1 < LineCount() && lastAt + lines_[size_t(last)].Count() < oldEnd) {
        lastAt += lines_[size_t(last)].Count();
        ++last;
    }
    const int32_t end = std::min(oldEnd - lastAt, lines_[size_t(last)].Count());
    // The line after the change started a paragraph or went on with one: when that changes,
    // its margins change and it counts as changed too.
    const bool lastEnded = lines_[size_t(last)].EndsParagraph();
    // One line takes the new text with what was before and after it on those lines.
    EditLine& line = lines_[size_t(first)];
    std::vector<EditChar> merged(line.chars.begin(), line.chars.begin() + begin);
    merged.insert(merged.end(), all.begin() + std::ptrdiff_t(prefix), all.end() - std::ptrdiff_t(suffix));
    const EditLine& tail = lines_[size_t(last)];
    merged.insert(merged.end(), tail.chars.begin() + end, tail.chars.end());
    line.chars = std::move(merged);
    line.DropLayoutCache();
    lines_.erase(lines_.begin() + first + 1, lines_.begin() + last + 1);
    textLength_ = int32_t(all.size());
    // From the line before the change (whose last word may now fit, or no longer) to the end
    // of the change's paragraph; the paragraphs after it keep their lines.
    const int32_t from = first > 0 && !lines_[size_t(first) - 1].EndsParagraph() ? first - 1 : first;
    // With images, lines further down may float beside them from other lines on: all of
    // them are broken again (those above keep their lines and give the float pass's state).
    const int32_t keep = inlineObjects_.empty() ? LineCount() - 1 - ParagraphEndFrom(first) : 0;
    changedThrough_ = lastEnded != line.EndsParagraph() ? first + 1 : first;
    if (!inlineObjects_.empty()) {
        // Every line from `from` on is broken again: each paragraph goes back to one line
        // first, so that none is joined line by line.
        std::vector<EditChar> rest;
        for (size_t k = size_t(from); k < lines_.size(); ++k)
            rest.insert(rest.end(), lines_[k].chars.begin(), lines_[k].chars.end());
        lines_.erase(lines_.begin() + from, lines_.end());
        lines_.emplace_back();
        for (const EditChar& c : rest) {
            lines_.back().chars.push_back(c);
            if (IsBreakCode(c.code))
                lines_.emplace_back();
        }
    }
    reflowing_ = true;
    RelayoutFromLine(from, keep);
    reflowing_ = false;
    // Movies of version 6 and earlier wrap an edited paragraph once more by their own rules.
    if (movieVersion_ <= 6 && inlineObjects_.empty())
        WrapLinesLegacy(from);
    FinishLayout();
    return true;
}
