// Style sheets on text fields: attaching one makes the field read-only and reads its text again
// as HTML, the sheet's tag and class styles going into the formats as the reader meets them.
#include <string>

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
    if (display)
        *display = style->display;
    return true;
}

void EditText::ResetLinkHover()
{
    linkHoverState_ = 0;
    linkHoverStart_ = linkHoverEnd_ = -1;
    linkHoverSaved_.clear();
}

bool EditText::UpdateLinkHover(int32_t x, int32_t y, bool buttonDown)
{
    if (!styleSheet_)
        return false;
    // Each character, in text order; a re-layout makes the lines anew, so taken again after one.
    std::vector<EditChar*> chars;
    auto collect = [&] {
        chars.clear();
        chars.reserve(size_t(textLength_));
        for (EditLine& line : lines_)
            for (EditChar& c : line.chars)
                chars.push_back(&c);
    };
    collect();
    int32_t state = 0, start = -1, end = -1;
    const int32_t at = LinkPositionAtPoint(x, y);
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
        for (size_t i = 0; i < linkHoverSaved_.size() && size_t(linkHoverStart_) + i < chars.size(); ++i)
            chars[size_t(linkHoverStart_) + i]->charFormat = linkHoverSaved_[i];
        for (EditLine& line : lines_)
            line.DropLayoutCache();
        Relayout();
        collect();
    }
    ResetLinkHover();
    linkHoverState_ = state;
    linkHoverStart_ = start;
    linkHoverEnd_ = end;
    if (state != 0) {
        for (int32_t i = start; i < end; ++i)
            linkHoverSaved_.push_back(chars[size_t(i)]->charFormat);
        if (const TextFormatRecord* style = styleSheet_->FindStyle(state == 2 ? "a:active" : "a:hover"))
            style->ApplyToRange(*this, start, end);
    }
    return true;
}
