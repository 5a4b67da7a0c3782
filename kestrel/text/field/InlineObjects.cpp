// Inline images of HTML text: the float pass that makes room for them beside the lines they
// reach, their places in the field, and their display objects through the field's host.
#include <algorithm>
#include <cmath>

#include "kestrel/text/field/EditText.h"

namespace {

// The room a floating image takes beside a line: its width and both of its side spaces, and
// its offset from the margin, in twips.
int32_t Room(const InlineObject& o)
{
    const int64_t offset = o.align == 1 ? o.rightOffset : o.leftOffset;
    const int64_t pixels = 2 * int64_t(o.hspace) + o.width + offset;
    return int32_t(std::clamp<int64_t>(pixels * 20, 0, INT32_MAX / 4));
}

// Tops are kept within a quarter of the 32-bit range: sums of them stay exact.
int32_t ClampTop(int64_t top) { return int32_t(std::clamp<int64_t>(top, -(INT32_MAX / 4), INT32_MAX / 4)); }

} // namespace

int32_t EditText::LeftInset(int32_t line) const
{
    if (inlineObjects_.empty() || line < 0 || size_t(line) >= lineInsets_.size())
        return 0;
    return lineInsets_[size_t(line)].first;
}

int32_t EditText::RightInset(int32_t line) const
{
    if (inlineObjects_.empty() || line < 0 || size_t(line) >= lineInsets_.size())
        return 0;
    return lineInsets_[size_t(line)].second;
}

void EditText::ResetFloats()
{
    lineInsets_.clear();
    floatCursorChars_ = floatCursorY_ = 0;
    for (InlineObject& o : inlineObjects_)
        o.floatState = 0;
}

void EditText::SetInset(int32_t line, int32_t align, int32_t twips)
{
    if (line < 0)
        return;
    if (size_t(line) >= lineInsets_.size())
        lineInsets_.resize(size_t(line) + 1);
    // Two images on one side of a line: the wider one's room.
    int32_t& inset = align == 1 ? lineInsets_[size_t(line)].second : lineInsets_[size_t(line)].first;
    inset = std::max(inset, twips);
}

void EditText::PlaceFloats(int32_t charsPassed, int32_t nextLine, int32_t line, bool atStart)
{
    if (inlineObjects_.empty())
        return;
    auto takeOffset = [&](InlineObject& o, int32_t formatLine) {
        if (!o.height)
            return;
        const ParaFormat& p = formatLine < LineCount() ? ParaOfLine(formatLine) : caretParaFormat;
        if (o.align == 1)
            o.rightOffset = p.rightMargin / 20;
        else
            o.leftOffset = p.leftMargin / 20;
    };
    if (atStart) {
        // The first image, before any text, floats from the first line.
        InlineObject& o = inlineObjects_.front();
        o.top = 0;
        o.floatState = 2;
        takeOffset(o, 0);
        if (!o.content)
            WantInlineContent(o);
        if (o.height)
            SetInset(0, o.align, Room(o));
        return;
    }
    const int32_t passedFrom = floatCursorChars_;
    floatCursorChars_ += charsPassed;
    floatCursorY_ = ClampTop(int64_t(floatCursorY_) + GetLineMetrics(line).height);
    for (size_t k = 0; k < inlineObjects_.size(); ++k) {
        InlineObject& o = inlineObjects_[k];
        // The anchor was passed: the image floats from the line after it, below the images
        // already on its side.
        if (o.position > passedFrom && o.position <= floatCursorChars_) {
            o.floatState = 2;
            int64_t top = floatCursorY_;
            if (movieVersion_ >= 9) {
                for (size_t q = 0; q < inlineObjects_.size(); ++q) {
                    InlineObject& other = inlineObjects_[q];
                    if (q == k || other.align != o.align)
                        continue;
                    if (other.floatState == 2) {
                        top += BoxHeight(other) + other.top - floatCursorY_;
                        other.floatState = 1;
                    } else if (other.floatState == 1) {
                        top += BoxHeight(other);
                    }
                }
            }
            o.top = ClampTop(top);
            takeOffset(o, nextLine);
            if (!o.content)
                WantInlineContent(o);
        }
        if (movieVersion_ >= 9 && o.floatState == 1 && floatCursorY_ >= o.top)
            o.floatState = 2;
        // An image stacked below another on its side takes room from its own top on.
        if (o.floatState == 2 && o.top > floatCursorY_)
            continue;
        if (o.floatState == 2) {
            if (o.height && o.top + BoxHeight(o) > floatCursorY_)
                SetInset(nextLine, o.align, Room(o));
            else
                o.floatState = 0;
        }
    }
}

void EditText::LoadWantedInlineObjects()
{
    if (!inlineHost || loadingInline_)
        return;
    loadingInline_ = true;
    bool made = false;
    for (size_t k = 0; k < inlineObjects_.size(); ++k) {
        if (inlineObjects_[k].content || !inlineObjects_[k].wanted)
            continue;
        // The host may run scripts (a class's constructor) that change the text: it fills a
        // copy, which goes back to the record if the record is still there.
        InlineObject o = inlineObjects_[k];
        o.wanted = false;
        const bool loaded = inlineHost->Load(*this, o);
        auto it = std::find_if(inlineObjects_.begin(), inlineObjects_.end(),
                               [&](const InlineObject& r) { return r.serial == o.serial; });
        if (it == inlineObjects_.end()) {
            if (loaded)
                inlineHost->Release(*this, o);
            continue;
        }
        it->wanted = false;
        if (!loaded)
            continue;
        it->content = o.content;
        it->holder = o.holder;
        it->width = o.width;
        it->height = o.height;
        it->isExternal = o.isExternal;
        it->id = o.id;
        made = true;
    }
    // Their sizes take room now.
    if (made)
        Relayout();
    loadingInline_ = false;
}

void EditText::ReleaseInlineObject(InlineObject& o)
{
    if (inlineHost && (o.content || o.holder))
        inlineHost->Release(*this, o);
    o.content = o.holder = nullptr;
}

SRECT EditText::InlineFrame() const
{
    SRECT owner;
    if (definedBounds.xmin == definedBounds.xmax && inlineHost && inlineHost->OwnerFrame(*this, &owner))
        return owner;
    return definedBounds;
}

void EditText::PlaceTrailingInlineObjects()
{
    if (lines_.empty())
        return;
    const int32_t last = LineCount() - 1;
    int32_t n = lines_[size_t(last)].Count();
    if (n == 0 && LineCount() >= 2)
        n = lines_[size_t(last) - 1].Count();
    int64_t total = 0;
    for (int32_t i = 0; i < LineCount(); ++i)
        total += GetLineMetrics(i).height;
    for (size_t k = 0; k < inlineObjects_.size(); ++k) {
        InlineObject& o = inlineObjects_[k];
        if (o.position <= textLength_ - n)
            continue;
        // Anchored in the last line: below the text, and from version 9 below the images
        // that float on its side.
        o.top = ClampTop(total);
        if (movieVersion_ >= 9) {
            for (size_t q = 0; q < inlineObjects_.size(); ++q) {
                const InlineObject& other = inlineObjects_[q];
                if (q != k && other.floatState == 2 && other.align == o.align)
                    o.top = ClampTop(other.top + BoxHeight(other));
            }
        }
        if (!o.content)
            WantInlineContent(o);
    }
}

void EditText::PlaceInlineObjects()
{
    if (!inlineHost || inlineObjects_.empty() || placingInline_)
        return;
    placingInline_ = true;
    PlaceTrailingInlineObjects();
    const int32_t s = ScrollOffsetY();
    for (InlineObject& o : inlineObjects_)
        PlaceInlineObject(o, s);
    placingInline_ = false;
}

void EditText::PlaceInlineObject(InlineObject& o, int32_t scrollOffset)
{
    // A file given neither a width nor a height waits for its content.
    if (!inlineHost || !o.content || (o.isExternal && !o.contentArrived && !o.width && !o.height))
        return;
    const SRECT frame = InlineFrame();
    const bool v9 = movieVersion_ >= 9;
    // Pixels of the field, whatever scale its text is laid out at.
    double y = LayoutToFieldY(o.top) / 20.0 + o.vspace - std::trunc(LayoutToFieldY(scrollOffset) / 20.0);
    if (v9) {
        y += 2;
        if (frame.ymin != 0)
            y += frame.ymin / 20 - 2;
    }
    int64_t x = 0;
    if (o.align == 1) {
        x = (int64_t(frame.xmax) - frame.xmin) / 20 + (v9 ? frame.xmin / 20 : -4);
        x -= int64_t(o.rightOffset) + o.hspace + o.width;
    } else {
        x = int64_t(o.leftOffset) + o.hspace;
        if (v9)
            x += frame.xmin / 20 + 2;
    }
    inlineHost->Place(*this, o, double(x), y);
}

InlineObject* EditText::InlineObjectShowing(const void* content)
{
    if (!content)
        return nullptr;
    for (InlineObject& o : inlineObjects_)
        if (o.content == content)
            return &o;
    return nullptr;
}

bool EditText::OnInlineContentLoaded(void* content, int32_t width, int32_t height)
{
    InlineObject* it = InlineObjectShowing(content);
    if (!it || !it->isExternal)
        return false;
    it->contentArrived = true;
    if (it->width && it->height) {
        // Its room was kept from the start.
        PlaceInlineObjects();
        return true;
    }
    it->width = std::max(0, width);
    it->height = std::max(0, height);
    Relayout();
    lastMaxScrollV_ = GetMaxScrollV();
    return true;
}
