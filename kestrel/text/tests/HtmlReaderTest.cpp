// The HTML reader of text fields and the style sheets it applies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/StyleSheetRef.h"
#include "kestrel/text/field/TextFormatRecord.h"

namespace {

// The field's character codes as stored, soft breaks among them.
std::u16string Codes(const EditText& f)
{
    std::u16string out;
    f.VisitChars(0, f.TextLength(), [&](const EditChar& c) { out.push_back(char16_t(c.code)); });
    return out;
}

// A sheet of bold ".big" text.
class BoldSheet : public StyleSheetRef {
public:
    BoldSheet()
    {
        big_.bold = true;
        big_.Set(TextFormatRecord::kBold, true);
    }
    const TextFormatRecord* FindStyle(const std::string& selector) const override
    {
        return selector == ".big" ? &big_ : nullptr;
    }
    bool StandsFor(const void*) const override { return false; }

private:
    TextFormatRecord big_;
};

// Formats a style gave the caret are no longer those taken from the text: a selection that took
// them is forgotten, so the next HTML does not swap them for the formats saved before it.
TEST(HtmlReader, AStyleAppliedToTheCaretFormatsMakesThemNoLongerTakenFromTheText)
{
    const struct {
        const char* what;
        const char16_t* html;
        bool styled;
    } cases[] = {
        {"a class of the sheet", u"<span class=\"big\">c</span>", true},
        {"a class it lacks", u"<span class=\"small\">c</span>", false},
        {"no tag", u"c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditText f{nullptr};
        f.flags |= EditText::kHtml;
        f.SetStyleSheet(std::make_shared<BoldSheet>());
        f.SetText(u"ab", false);
        // A click between the two letters takes the caret formats from the text.
        f.SetSelection(1, 1, false, false, true, false);
        ASSERT_TRUE(f.caretFormatsValid);
        // Through the text setter, which leaves the caret formats as they are before reading.
        EXPECT_TRUE(f.SetText(c.html, false));
        EXPECT_EQ(f.caretFormatsValid, !c.styled);
    }
}

// A sheet whose lookup sets the field's text, as a script getter on a script sheet's table may.
class SettingSheet : public StyleSheetRef {
public:
    SettingSheet(EditText* field, bool html) : field_(field), html_(html) {}
    const TextFormatRecord* FindStyle(const std::string&) const override
    {
        if (field_)
            results.push_back(field_->SetText(u"inner", html_));
        return nullptr;
    }
    bool StandsFor(const void*) const override { return false; }
    EditText* field_;
    bool html_;
    mutable std::vector<bool> results;
};

// While the field's HTML is read, setting its text is refused: the reader goes on with the text
// it was given, and the field holds that text alone.
TEST(HtmlReader, TextSetWhileTheFieldsHtmlIsReadIsRefused)
{
    for (bool html : {true, false}) {
        SCOPED_TRACE(html ? "HTML" : "plain");
        EditText f{nullptr};
        f.flags |= EditText::kHtml | EditText::kMultiline;
        auto sheet = std::make_shared<SettingSheet>(nullptr, html);
        f.SetStyleSheet(sheet);
        sheet->field_ = &f;
        EXPECT_TRUE(f.SetText(u"<p>one</p>two", true));
        sheet->field_ = nullptr;
        EXPECT_FALSE(sheet->results.empty());
        EXPECT_EQ(sheet->results, std::vector<bool>(sheet->results.size(), false));
        EXPECT_EQ(f.GetTextRange(0, f.TextLength(), 0), u"one\ntwo");
        // Reading done, the field takes text again.
        EXPECT_TRUE(f.SetText(u"three", html));
        EXPECT_EQ(f.GetTextRange(0, f.TextLength(), 0), u"three");
    }
}

// A soft break (byte 13, from "sbr") is no line end of the text the field gives back: a text
// with a line end in its place differs from the field's and is set.
TEST(HtmlReader, ASoftBreakIsLeftOutOfTheTextTheNewTextIsComparedWith)
{
    const struct {
        const char* what;
        bool html;
    } cases[] = {
        {"the text setter", false},
        {"the HTML setter of a field that is not an HTML field", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditText f{nullptr};
        f.flags |= EditText::kHtml | EditText::kMultiline;
        ASSERT_TRUE(f.SetText(u"a<sbr>b", true));
        ASSERT_EQ(Codes(f), u"a\rb");
        f.flags &= ~EditText::kHtml;
        EXPECT_TRUE(f.SetText(u"a\rb", c.html));
        EXPECT_EQ(Codes(f), u"a\nb");
    }
}

} // namespace
