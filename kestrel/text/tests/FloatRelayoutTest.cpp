// An edit in a field whose text flows around floating images lays out again only from the
// line before the edit: the lines above keep their breaks and give the images' states, and
// the lines, the room beside them and the images' places come out as a layout of the whole
// text gives them, in movies of each version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/text/tests/DeviceFontTest.h"
#include "kestrel/text/tests/RecordingImageHost.h"

namespace {

const char16_t kWords[] = u"The quick brown fox jumps over the lazy dog while five wizards box quickly. "
                          u"Pack my bag with twelve dozen jugs of liquor and then jump over it again. ";

// Paragraphs of words with two left images and a right one anchored among them, wrapped at
// 200 pixels in a movie of `version`.
std::u16string FloatingHtml()
{
    std::u16string html = u"<p><img src='box'>" + std::u16string(kWords) + u"</p>";
    html += u"<p>" + std::u16string(kWords) + u"<img src='bar' align='right' hspace='4'>" + kWords + u"</p>";
    html += u"<p>Short.</p><p>" + std::u16string(kWords) + u"<img src='box' vspace='2'>" + kWords + kWords + u"</p>";
    html += u"<p>" + std::u16string(kWords) + kWords + u"</p>";
    return html;
}

struct FloatField {
    RecordingHost host;
    ScriptPlayer movie{&host};
    int32_t version;
    RecordingImageHost images;
    EditText f;
    explicit FloatField(int32_t v) : version((movie.version = v)), f(nullptr, &movie)
    {
        f.flags |= EditText::kHtml | EditText::kMultiline | EditText::kWordWrap;
        f.caretCharFormat.font = "Times Roman";
        f.caretCharFormat.size = -240;
        f.inlineHost = &images;
        f.SetDefinedBounds(SRECT::Make(0, 4000, 0, 3000));
        f.SetText(FloatingHtml(), true);
    }
    // What the layout decided: each line's characters and the room beside it, each image's
    // top and state.
    struct Layout {
        std::vector<std::u16string> lines;
        std::vector<std::pair<int32_t, int32_t>> insets;
        std::vector<std::pair<int32_t, int32_t>> images;
        bool operator==(const Layout&) const = default;
    };
    Layout Take()
    {
        Layout l;
        l.lines = LinesOf(f);
        for (int32_t i = 0; i < f.LineCount(); ++i)
            l.insets.emplace_back(f.LeftInset(i), f.RightInset(i));
        for (const InlineObject& o : f.InlineObjects())
            l.images.emplace_back(o.top, o.floatState);
        return l;
    }
    int32_t LineOf(int32_t pos) const
    {
        int32_t at = 0;
        for (int32_t i = 0; i < f.LineCount(); ++i) {
            at += f.Line(i).Count();
            if (pos < at)
                return i;
        }
        return f.LineCount() - 1;
    }
};

struct FloatEdit {
    const char* name;
    // Characters from..to (counted from the start of the text's paragraph `paragraph`)
    // become `text`; with `select` the text is typed over a selection instead.
    int32_t paragraph, from, to;
    const char16_t* text;
    bool select = false;
};

struct FloatCase {
    int32_t version;
    FloatEdit edit;
};

using FloatRelayout = WithDeviceFonts<::testing::TestWithParam<FloatCase>>;

TEST_P(FloatRelayout, AnEditGivesTheLayoutOfTheWholeText)
{
    const FloatCase& c = GetParam();
    FloatField field(c.version);
    ASSERT_EQ(field.f.InlineObjects().size(), 3u);
    ASSERT_GT(field.f.LineCount(), 20);
    const std::u16string text = field.f.GetText();
    size_t at = 0;
    for (int k = 0; k < c.edit.paragraph; ++k)
        at = text.find(u'\r', at) + 1;
    const int32_t from = int32_t(at) + c.edit.from, to = int32_t(at) + c.edit.to;
    const int32_t editLine = field.LineOf(from);
    ASSERT_GT(editLine, 2) << "the edits leave lines above them";

    const int64_t broken = field.f.LinesBroken();
    const std::u16string inserted = c.edit.text;
    if (c.edit.select) {
        field.f.SetSelection(from, to);
        field.f.ReplaceSelection(inserted, false, false);
    } else if (inserted.empty()) {
        field.f.DeleteText(from, to);
    } else {
        ASSERT_TRUE(field.f.ReplaceRange(from, to, inserted));
    }
    const int64_t relaid = field.f.LinesBroken() - broken;
    ASSERT_EQ(field.f.InlineObjects().size(), 3u);
    const FloatField::Layout edited = field.Take();

    // The lines above the edit were not broken again (typing over a selection deletes it
    // first: two edits).
    const int32_t edits = c.edit.select ? 2 : 1;
    EXPECT_LE(relaid, edits * (2 * (field.f.LineCount() - (editLine - 1)) + 2));

    const int64_t beforeWhole = field.f.LinesBroken();
    field.f.Relayout();
    const FloatField::Layout whole = field.Take();
    EXPECT_LT(relaid, edits * (field.f.LinesBroken() - beforeWhole));
    EXPECT_EQ(whole.images, edited.images);
    ASSERT_EQ(whole.lines.size(), edited.lines.size());
    for (size_t i = 0; i < whole.lines.size(); ++i) {
        EXPECT_EQ(whole.lines[i], edited.lines[i]) << "line " << i;
        EXPECT_EQ(whole.insets[i], edited.insets[i]) << "line " << i;
    }
    // The images take room beside some lines and not others.
    int beside = 0;
    for (const auto& inset : whole.insets)
        beside += inset.first || inset.second;
    EXPECT_GT(beside, 2);
    EXPECT_LT(beside, int(whole.lines.size()) - 2);
}

const FloatEdit kFloatEdits[] = {
    // Words go into the paragraph the right image floats beside: its lines, and the image
    // anchored further down, move.
    {"WordsBesideTheRightImage", 1, 30, 30, u"some more words right here "},
    // Words go out of the first paragraph, beside the first image.
    {"WordsOutBesideTheFirstImage", 0, 100, 140, u""},
    // A new paragraph before the last image's anchor.
    {"ANewParagraphBeforeAnAnchor", 3, 20, 20, u"\r"},
    // A long run of words typed over a selection in the last paragraph.
    {"TypedOverASelection", 4, 10, 60, u"a few words typed over the selection there", true},
    // The short paragraph's return goes: it runs on into the next one.
    {"TwoParagraphsJoined", 2, 6, 7, u""},
};

std::vector<FloatCase> FloatCases()
{
    std::vector<FloatCase> cases;
    for (int32_t v : {7, 8, 9, 10})
        for (const FloatEdit& e : kFloatEdits)
            cases.push_back(FloatCase{v, e});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Edits, FloatRelayout, ::testing::ValuesIn(FloatCases()),
                         [](const ::testing::TestParamInfo<FloatCase>& i) {
                             return std::string(i.param.edit.name) + "Version" + std::to_string(i.param.version);
                         });

} // namespace
