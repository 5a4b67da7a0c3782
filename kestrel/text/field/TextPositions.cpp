// Text positions of a field: lines and paragraphs of a position, line text for scripts, and
// points to positions (the script queries and the mouse code's hit test).
#include <algorithm>
#include <cmath>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/text/field/EditText.h"

void EditText::LineOfPosition(int32_t pos, int32_t* line, int32_t* offset) const
{
    *line = 0, *offset = 0;
    if (lines_.empty())
        return;
    int32_t at = 0;
    for (int32_t i = 0; i < LineCount(); ++i) {
        const int32_t n = lines_[size_t(i)].Count();
        if (pos < at + n) {
            *line = i, *offset = std::max(pos - at, 0);
            return;
        }
        at += n;
    }
    if (lines_.back().EndsParagraph())
        *line = LineCount(), *offset = 0;
    else
        *line = LineCount() - 1, *offset = lines_.back().Count();
}

int32_t EditText::PositionOfLine(int32_t line, int32_t offset) const
{
    if (line < 0)
        return 0;
    int32_t pos = 0;
    for (int32_t i = 0; i < std::min(line, LineCount()); ++i)
        pos += lines_[size_t(i)].Count();
    if (line < LineCount())
        offset = std::min(offset, lines_[size_t(line)].Count());
    return pos + offset;
}

int32_t EditText::GetLineLength(int32_t line) const
{
    return line >= 0 && line < LineCount() ? lines_[size_t(line)].Count() : 0;
}

int32_t EditText::GetLineOffset(int32_t line) const
{
    return line >= 0 && line < LineCount() ? PositionOfLine(line, 0) : -1;
}

int32_t EditText::GetLineOfChar(int32_t pos) const
{
    if (pos < 0 || pos >= textLength_)
        return -1;
    int32_t line = 0, offset = 0;
    LineOfPosition(pos, &line, &offset);
    return line;
}

int32_t EditText::LineAtPosition(int32_t pos) const
{
    if (pos < 0 || pos > textLength_ || lines_.empty())
        return -1;
    int32_t line = 0, offset = 0;
    LineOfPosition(pos, &line, &offset);
    return line < LineCount() ? line : -1;
}

int32_t EditText::ParagraphStart(int32_t pos) const
{
    int32_t line = LineAtPosition(pos);
    if (line < 0)
        return -1;
    while (line > 0 && !lines_[size_t(line - 1)].chars.empty() && !lines_[size_t(line - 1)].EndsParagraph())
        --line;
    return PositionOfLine(line, 0);
}

int32_t EditText::ParagraphEnd(int32_t pos) const
{
    const int32_t line = LineAtPosition(pos);
    if (line < 0)
        return -1;
    for (int32_t i = line; i < LineCount(); ++i) {
        const EditLine& l = lines_[size_t(i)];
        if (l.chars.empty())
            return PositionOfLine(i, 0);
        if (l.EndsParagraph())
            return PositionOfLine(i, 0) + l.Count() - 1;
    }
    return textLength_;
}

int32_t EditText::GetParagraphLength(int32_t pos) const
{
    if (pos < 0 || pos > textLength_)
        return -1;
    const int32_t start = ParagraphStart(pos);
    if (start < 0)
        return -1;
    int32_t p = pos;
    while (p < textLength_ && ParagraphStart(p) == start)
        ++p;
    return p - start;
}

std::optional<std::u16string> EditText::GetLineText(int32_t line) const
{
    if (line < 0 || line >= LineCount())
        return std::nullopt;
    std::u16string text = LineText(line);
    if (text.size() > 1) {
        size_t keep = text.size();
        while (keep > 1 && (text[keep - 1] == 13 || text[keep - 1] == 10))
            --keep;
        if (keep < text.size())
            text.replace(keep, std::u16string::npos, 1, u'\r');
    }
    return text;
}

int32_t EditText::ScrollOffsetY()
{
    LayOutIfPending();
    int32_t y = 0;
    for (int32_t i = 0; i < std::min(scrollV, LineCount()); ++i)
        y += GetLineMetrics(i).height;
    return y;
}

std::optional<ScriptLineMetrics> EditText::GetLineMetricsForScript(int32_t line)
{
    LayOutIfPending();
    if (line < 0 || line >= LineCount())
        return std::nullopt;
    const LineMetrics m = GetLineMetrics(line);
    int32_t end = 0;
    const double x = MeasureLine(line, 0, &end, false);
    // In the field's twips, whatever scale the text was laid out at.
    ScriptLineMetrics out;
    out.x = LayoutToFieldX(x);
    out.width = std::max(0.0, LayoutToFieldX(double(end) - x));
    out.ascent = LayoutToFieldY(m.ascent);
    out.descent = LayoutToFieldY(m.descent);
    out.height = LayoutToFieldY(m.height);
    out.leading = LayoutToFieldY(movieVersion_ >= 10 ? m.leading : std::abs(m.leading));
    return out;
}

int32_t EditText::PositionAtX(int32_t line, const LineBox& box, double x)
{
    // The first position whose x equals or passes `x`.
    int32_t lo = 0, hi = lines_[size_t(line)].Count();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (AlignedX(line, box, mid, nullptr, false) < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int32_t EditText::LineAtY(int64_t y)
{
    int64_t top = bounds.ymin;
    int32_t i = std::clamp(scrollV, 0, LineCount() - 1);
    for (; i < LineCount() - 1; ++i) {
        const int32_t h = GetLineMetrics(i).height;
        if (y < top + h || top + h >= bounds.ymax)
            break;
        top += h;
    }
    return i;
}

void EditText::HitTestPoint(int32_t x, int32_t y, int32_t* line, int32_t* offset, bool nearest, bool strict)
{
    LayOutIfPending();
    *line = 0, *offset = 0;
    if (lines_.empty())
        return;
    // The point is on the text as it shows, scrolled by scrollH.
    x = int32_t(std::clamp<int64_t>(int64_t(std::clamp(x, bounds.xmin, bounds.xmax)) + scrollH, INT32_MIN / 2,
                                    INT32_MAX / 2));
    y = std::clamp(y, bounds.ymin, bounds.ymax);
    int32_t i = std::clamp(scrollV, 0, LineCount() - 1);
    if (strict) {
        int64_t top = bounds.ymin;
        for (;; ++i) {
            const int32_t h = GetLineMetrics(i).height;
            if (y >= top && y < top + h)
                break;
            if (i == LineCount() - 1 || top + h >= bounds.ymax) {
                *line = -1, *offset = -1;
                return;
            }
            top += h;
        }
    } else {
        i = LineAtY(y);
    }
    const LineBox box = LineBoxOf(i);
    int32_t p = PositionAtX(i, box, x);
    if (p > 0) {
        const double before = AlignedX(i, box, p - 1, nullptr, false), at = AlignedX(i, box, p, nullptr, false);
        if (!nearest || x < (before + at) / 2)
            --p;
    }
    *line = i, *offset = p;
}

bool EditText::ScriptPointToLayout(double x, double y, int64_t* lx, int64_t* ly) const
{
    // A field shown flat on an axis (scaled to 0) has no point of its own under any point of
    // the screen: nothing is hit rather than a point mapped at a made-up scale.
    if (!inverseDeviceMatrixValid)
        return false;
    // The gutter of a field defined by a DefineEditText character moved in version 9.
    double gx = -1, gy = -2;
    if (character_ && character_->Data() && movieVersion_ >= 9)
        gx = 1, gy = -1;
    *lx = int64_t(bounds.xmin) + int64_t(std::trunc(std::clamp((x + gx) * 20 * layoutScaleX_, -1e12, 1e12)));
    *ly = int64_t(bounds.ymin) + int64_t(std::trunc(std::clamp((y + gy) * 20 * layoutScaleY_, -1e12, 1e12)));
    return true;
}

int32_t EditText::LineIndexAtPoint(double x, double y)
{
    int64_t lx = 0, ly = 0;
    if (!ScriptPointToLayout(x, y, &lx, &ly) || lines_.empty() || lx < bounds.xmin || lx > bounds.xmax ||
        ly < bounds.ymin || ly > bounds.ymax)
        return -1;
    return LineAtY(ly);
}

int32_t EditText::CharIndexAtPoint(double x, double y)
{
    const int32_t line = LineIndexAtPoint(x, y);
    if (line < 0)
        return -1;
    int64_t lx = 0, ly = 0;
    if (!ScriptPointToLayout(x, y, &lx, &ly))
        return -1;
    const LineBox box = LineBoxOf(line);
    // The line's end as drawn, asked for at its last position: a justified line's last word
    // stands at the right edge, past where its text alone would end.
    int32_t end = 0;
    const double start = AlignedX(line, box, 0, nullptr, false);
    AlignedX(line, box, lines_[size_t(line)].Count(), &end, false);
    if (double(lx) < start || lx > end)
        return -1;
    const int32_t p = PositionAtX(line, box, double(lx));
    return PositionOfLine(line, 0) + std::max(p - 1, 0);
}

int32_t EditText::CharIndexNearestPoint(double x, double y)
{
    int64_t lx = 0, ly = 0;
    if (!ScriptPointToLayout(x, y, &lx, &ly))
        return -1;
    if (lines_.empty())
        return 0;
    const int32_t line = LineAtY(ly);
    // Below the line found: the end of that line.
    int64_t top = bounds.ymin;
    for (int32_t i = std::clamp(scrollV, 0, LineCount() - 1); i < line; ++i)
        top += GetLineMetrics(i).height;
    if (ly >= top + GetLineMetrics(line).height)
        return PositionOfLine(line, 0) + lines_[size_t(line)].Count();
    const LineBox box = LineBoxOf(line);
    const int32_t p = PositionAtX(line, box, double(lx));
    return PositionOfLine(line, 0) + std::max(p - 1, 0);
}

bool EditText::GetCharBoundaries(int32_t pos, SRECT* out, bool caretMode)
{
    LayOutIfPending();
    if (pos < 0 || pos > textLength_ || (pos == textLength_ && !caretMode) || lines_.empty())
        return false;
    // The line: in caret mode a position at a line's end belongs to that line. From version
    // 13 the top is counted from the first visible line, before from the first line.
    int32_t line = 0, at = 0;
    int64_t top = bounds.ymin;
    for (; line < LineCount(); ++line) {
        const int32_t n = lines_[size_t(line)].Count();
        if (caretMode ? pos <= at + n : pos < at + n)
            break;
        if (movieVersion_ < 13 || line >= scrollV)
            top += GetLineMetrics(line).height;
        at += n;
    }
    // The line below the last one that fits completely shows in part and still counts.
    if (line >= LineCount() || line < scrollV || line > scrollV + VisibleLineCount())
        return false;
    const LineBox box = LineBoxOf(line);
    const double left = AlignedX(line, box, pos - at, nullptr, false);
    const double right = caretMode ? left : AlignedX(line, box, pos - at + 1, nullptr, false);
    if (!caretMode && left == right)
        return false;
    const LineMetrics m = GetLineMetrics(line);
    // In the field's twips, whatever scale the text was laid out at.
    SRECT r = LayoutToField(SRECT::Make(int32_t(left), int32_t(right), int32_t(top), int32_t(top + m.ascent + m.descent)));
    if (character_ && character_->Data() && movieVersion_ >= 9) {
        r.xmin += 40, r.xmax += 40, r.ymin += 40, r.ymax += 40;
    }
    *out = r;
    return true;
}

void EditText::VisitChars(int32_t begin, int32_t end, const std::function<void(const EditChar&)>& visit) const
{
    int32_t at = 0;
    for (const EditLine& line : lines_) {
        const int32_t n = line.Count();
        for (int32_t i = std::max(begin - at, 0); i < n && at + i < end; ++i)
            visit(line.chars[size_t(i)]);
        at += n;
        if (at >= end)
            return;
    }
}
