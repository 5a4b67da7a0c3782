// Style sheets on text fields: attaching one makes the field read-only and reads its text again
// as HTML, the sheet's tag and class styles going into the formats as the reader meets them.
#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"

void EditText::SetStyleSheet(std::shared_ptr<StyleSheetRef> sheet)
{
    styleSheet_ = std::move(sheet);
    RefreshStyleSheet();
}

bool EditText::RefreshStyleSheet()
{
    if (!styleSheet_)
        return false;
    // The field's own formats go into the HTML, for the sheet's styles to apply over them.
    std::u16string html = htmlSource_ ? *htmlSource_ : BuildHtmlText(0, textLength_);
    // The same source again must still be read through the changed sheet.
    htmlSource_.reset();
    SetText(html, true);
    return true;
}

bool EditText::ApplyStyle(const std::string& selector, bool isTagSelector, int32_t* display)
{
    if (!styleSheet_)
        return false;
    std::string key = isTagSelector ? selector : "." + selector;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    const TextFormatRecord* style = styleSheet_->FindStyle(key);
    if (!style)
        return false;
    style->ToRunFormat(&caretCharFormat, LargeSizesAllowed());
    style->ToParagraphFormat(&caretParaFormat);
    // No longer the formats of the text at the caret.
    caretFormatsValid = false;
    if (display)
        *display = style->display;
    return true;
}

void EditText::ResetLinkHover()
{
    linkHoverState_ = 0;
    linkHoverStart_ = linkHoverEnd_ = -1;
    linkHoverSavedFrom_ = -1;
    linkHoverSaved_.clear();
}

std::vector<SavedCharEntry> EditText::SaveCharFormats(int32_t first, int32_t end) const
{
    std::vector<SavedCharEntry> saved;
    if (first >= end)
        return saved;
    int32_t i = 0;
    for (const EditLine& line : lines_)
        for (const EditChar& c : line.chars) {
            if (i >= first && i < end)
                saved.push_back(c);
            ++i;
        }
    return saved;
}

void EditText::RestoreCharFormats(int32_t first, const std::vector<SavedCharEntry>& saved)
{
    // Every saved entry goes back, a character of code 0 among them too: stopping there would
    // leave the rest of the run in the pointer's style.
    int32_t i = 0;
    for (EditLine& line : lines_)
        for (EditChar& c : line.chars) {
            if (i >= first && size_t(i - first) < saved.size())
                c = saved[size_t(i - first)];
            ++i;
        }
}

bool EditText::UpdateLinkHover(int32_t x, int32_t y, bool buttonDown)
{
    if (!styleSheet_)
        return false;
    // Each character, in text order.
    std::vector<const EditChar*> chars;
    chars.reserve(size_t(textLength_));
    for (const EditLine& line : lines_)
        for (const EditChar& c : line.chars)
            chars.push_back(&c);
    int32_t state = 0, start = -1, end = -1;
    const int32_t at = LinkPositionAtPoint(FieldToLayoutX(x), FieldToLayoutY(y));
    if (at >= 0 && size_t(at) < chars.size()) {
        // Neighbours whose formats carry the same link belong to the run, across line ends.
        const std::string& url = charFormats_[chars[size_t(at)]->charFormat].url;
        auto sameLink = [&](int32_t i) { return charFormats_[chars[size_t(i)]->charFormat].url == url; };
        start = at;
        end = at + 1;
        while (start > 0 && sameLink(start - 1))
            --start;
        while (end < int32_t(chars.size()) && sameLink(end))
            ++end;
        state = buttonDown ? 2 : 1;
    }
    if (state == linkHoverState_ && start == linkHoverStart_ && end == linkHoverEnd_)
        return false;
    if (!linkHoverSaved_.empty()) {
        RestoreCharFormats(linkHoverSavedFrom_, linkHoverSaved_);
        for (EditLine& line : lines_)
            line.DropLayoutCache();
        Relayout();
    }
    ResetLinkHover();
    linkHoverState_ = state;
    linkHoverStart_ = start;
    linkHoverEnd_ = end;
    if (state != 0) {
        // A style's paragraph attributes go to the whole paragraphs the run touches, so those
        // are kept aside, not the run alone: the text beside the link must get its own back.
        const int32_t first = ParagraphStart(start), last = ParagraphEnd(end - 1);
        linkHoverSavedFrom_ = first < 0 ? start : first;
        linkHoverSaved_ = SaveCharFormats(linkHoverSavedFrom_, last < 0 ? end : std::min(last + 1, textLength_));
        if (const TextFormatRecord* style = styleSheet_->FindStyle(state == 2 ? "a:active" : "a:hover"))
            style->ApplyToRange(*this, start, end);
    }
    return true;
}
