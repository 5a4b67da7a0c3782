// Word wrap as lines are broken and joined again: the re-layout driver re-wraps the lines from
// a first line on, paragraph by paragraph from version 8 (line by line before), starting each
// line's search from a guess made of the text's average character width. An edit changes the
// lines it touches in place and re-wraps from the line before it to the end of its paragraph;
// a line that breaks where it broke before ends the pass for its paragraph.
#include <algorithm>

#include "kestrel/text/field/EditText.h"

namespace {

bool IsBreakCode(uint16_t c) { return c == 13 || c == 10; }
bool IsSpaceCode(uint16_t c) { return c == 32 || c == 160; }

bool SameChar(const EditChar& a, const EditChar& b)
{
    return a.code == b.code && a.charFormat == b.charFormat && a.paraFormat == b.paraFormat;
}

} // namespace

int32_t EditText::BreakPoint(int32_t i, int32_t estimate)
{
    ++linesBroken_;
    if (!(flags & kWordWrap) || IsEmptyRect(bounds))
        return -1;
    const int32_t x0 = bounds.xmin, x1 = bounds.xmax;
    const EditLine& line = lines_[size_t(i)];
    int32_t n = line.Count();
    if (line.EndsParagraph())
        --n;
    if (n <= 0)
        return -1;
    const ParaFormat& p = ParaOfLine(i);
    const int32_t left = std::max(p.leftMargin, LeftInset(i)), right = std::max(p.rightMargin, RightInset(i));
    const int32_t leftEdge = std::min(x1, x0 + std::min(x1 - x0, left));
    const int32_t rightEdge = std::max(std::max(x0, x1 - std::min(x1 - x0, right)), leftEdge);
    // Only where the line passes its right edge matters: nothing beyond it is measured.
    std::vector<int32_t> x;
    MeasureLineChars(i, &x, rightEdge);
    if (x[size_t(n)] <= rightEdge)
        return -1;
    auto fits = [&](int32_t j) { return x[size_t(j) + 1] <= rightEdge; };
    // The guess of the last character that fits, from the average width; the paragraph end
    // without one. From it, find the first character that does not fit.
    int32_t guess = n - 1;
    if (estimate >= 1) {
        const int32_t q = (rightEdge - leftEdge) / estimate;
        guess = q < 1 ? n - 1 : (q == 1 ? 1 : q - 1);
        guess = std::min(guess, n - 1);
    }
    int32_t m = guess;
    if (fits(m)) {
        while (m < n && fits(m))
            ++m;
    } else {
        while (m > 0 && !fits(m - 1))
            --m;
    }
    // The last break opportunity before it: a word wider than the line is cut between
    // characters.
    int32_t u = m - 1;
    while (u >= 0 && !CanBreakAfter(line.chars, u))
        --u;
    if (u < 0)
        u = std::max(m - 1, 0);
    if (movieVersion_ >= 8) {
        // Spaces after the break, and a line break after them, stay on the line.
        while (u + 1 < line.Count() && IsSpaceCode(line.chars[size_t(u) + 1].code))
            ++u;
        if (u + 1 < line.Count() && IsBreakCode(line.chars[size_t(u) + 1].code))
            ++u;
    } else if (u + 1 < line.Count() && (line.chars[size_t(u) + 1].code == 32 || line.chars[size_t(u) + 1].code == 10)) {
        // Older movies keep one space or line feed after the last character that fits; what
        // follows it, a return too, starts the next line.
        ++u;
    }
    return u + 1 >= line.Count() ? -1 : u;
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

void EditText::WrapLine(int32_t i)
{
    if (const int32_t u = BreakPoint(i, 0); u >= 0)
        SplitAfter(i, u);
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

int32_t EditText::WrapParagraph(int32_t i, int32_t estimate)
{
    // Lines up to changedThrough_ were changed or made by this pass; a join with a line after
    // them, which breaks where it began, leaves that line and those after it as they were.
    int32_t keptBoundary = -1;
    auto made = [&](int32_t line) {
        if (changedThrough_ >= line)
            ++changedThrough_;
        changedThrough_ = std::max(changedThrough_, line);
    };
    for (;;) {
        // A line break inside the line ends it first; what is left of the line is broken
        // next, and the rest goes on as a paragraph of its own.
        if (const int32_t k = FirstInnerBreak(i); k >= 0) {
            SplitAfter(i, k);
            made(i + 1);
            keptBoundary = -1;
            continue;
        }
        const int32_t u = BreakPoint(i, estimate);
        if (u >= 0) {
            SplitAfter(i, u);
            if (u + 1 == keptBoundary) {
                changedThrough_ = i;
                return ParagraphEndFrom(i + 1);
            }
            made(i + 1);
            keptBoundary = -1;
            ++i;
            continue;
        }
        if (lines_[size_t(i)].EndsParagraph()) {
            if (i + 1 == LineCount())
                lines_.emplace_back();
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
        if (const int32_t k = FirstInnerBreak(i); k >= 0)
            SplitAfter(i, k);
        if (const int32_t u = BreakPoint(i, estimate); u >= 0) {
            SplitAfter(i, u);
            return;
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

int32_t EditText::RelayoutFromLine(int32_t firstLine, int32_t keepLast)
{
    if (firstLine < 0 || LineCount() - keepLast < firstLine || lines_.empty())
        return firstLine - 1;
    firstLine = std::min(firstLine, LineCount() - 1);
    // The average character width of the first line's text (of its first 100 characters from
    // version 8 on) guesses where the lines end.
    int32_t estimate = 0;
    if ((flags & kWordWrap) && lines_[size_t(firstLine)].Count() > 0) {
        std::vector<int32_t> x;
        MeasureLineChars(firstLine, &x);
        int32_t chars = lines_[size_t(firstLine)].Count();
        if (movieVersion_ >= 8)
            chars = std::min(chars, 100);
        estimate = std::max(1, (x[size_t(chars)] - x[0]) / std::max(chars, 1));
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

bool EditText::Reflow(std::vector<EditChar>& all)
{
    // Images float beside the lines, or did in the layout the lines have: a change lays the
    // whole text out again.
    if (!inlineObjects_.empty() || laidOutWithFloats_ || lines_.empty())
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
    const int32_t keep = LineCount() - 1 - ParagraphEndFrom(first);
    changedThrough_ = lastEnded != line.EndsParagraph() ? first + 1 : first;
    reflowing_ = true;
    RelayoutFromLine(from, keep);
    reflowing_ = false;
    FinishLayout();
    return true;
}
