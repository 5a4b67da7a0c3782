// Images of HTML text in a wrapping field: the lines beside a floating image make room for it
// and the lines below it do not, each image's display object goes where its side and the
// scroll put it, a file without a size takes room only once its content arrived, and an
// image leaves the display list with its text.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/ProcessHeap.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/tests/RecordingImageHost.h"

namespace {

const char16_t kImageWords[] = u"The quick brown fox jumps over the lazy dog while five wizards box quickly. "
                          u"Pack my bag with twelve dozen jugs of liquor and then jump over it again. "
                          u"Sphinx of black quartz, judge my vow, and wave at the lazy dogs below.";

// A wrapping HTML field 200 by 150 pixels of a current movie, its images shown through `host`.
struct ImageField {
    EditText f{nullptr};
    RecordingImageHost host;
    explicit ImageField(const std::u16string& html)
    {
        f.flags |= EditText::kHtml | EditText::kMultiline | EditText::kWordWrap;
        f.caretCharFormat.font = "Times Roman";
        f.caretCharFormat.size = -240;
        f.inlineHost = &host;
        f.SetDefinedBounds(SRECT::Make(0, 4000, 0, 3000));
        f.SetText(html, true);
    }
    // Where line i's text starts and ends (twips of the field).
    int32_t Start(int32_t i)
    {
        return int32_t(f.MeasureLine(i, 0, nullptr, false));
    }
    int32_t End(int32_t i)
    {
        int32_t end = 0;
        f.MeasureLine(i, f.Line(i).Count(), &end, true);
        return end;
    }
    int32_t Top(int32_t i)
    {
        int32_t top = 0;
        for (int32_t k = 0; k < i; ++k)
            top += f.GetLineMetrics(k).height;
        return top;
    }
};

// The fields' text engine allocates from the player's heap: without one it has no fonts and
// the text takes no room.
class InlineImageLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
};

// Twips an image's box reaches down from its top: its height and both vertical spaces.
constexpr int32_t kImageBoxHeight = 30 * 20 + 2 * 8 * 20;
// Twips the text moves aside for it: its width and both side spaces.
constexpr int32_t kImageRoom = (40 + 2 * 8) * 20;

TEST_F(InlineImageLayout, LinesBesideALeftImageStartPastItAndLinesBelowItAtTheMargin)
{
    ImageField t(u"<img src='box'>" + std::u16string(kImageWords));
    ASSERT_GE(t.f.LineCount(), 4);
    EXPECT_EQ(t.host.loads["box"], 1);
    // The image leads the text: it stands in the top left corner, past its spaces and the
    // gutter.
    EXPECT_EQ(t.host.shown["box"].x, 8 + 2);
    EXPECT_EQ(t.host.shown["box"].y, 8 + 2);
    int beside = 0, below = 0;
    for (int32_t i = 0; i < t.f.LineCount(); ++i) {
        const bool nextToImage = t.Top(i) < kImageBoxHeight;
        SCOPED_TRACE(i);
        if (nextToImage) {
            ++beside;
            EXPECT_EQ(t.Start(i), t.f.bounds.xmin + kImageRoom);
        } else {
            ++below;
            EXPECT_EQ(t.Start(i), t.f.bounds.xmin);
        }
        EXPECT_LE(t.End(i), t.f.bounds.xmax);
    }
    EXPECT_GE(beside, 2);
    EXPECT_GE(below, 2);
}

// An image leads the field (it floats from the first line) when no text came before it: tags
// before it, line breaks among them, do not count, text does even when white space
// condensing drops it.
TEST_F(InlineImageLayout, AnImageLeadsWhenNoTextCameBeforeIt)
{
    const struct {
        const char16_t* html;
        bool condenseWhite;
        std::vector<bool> leads;
    } cases[] = {
        {u"<img src='box'>", false, {true}},
        {u"<img src='box'><img src='bar'>", false, {true, false}},
        {u"x<img src='box'>", false, {false}},
        {u"<br><img src='box'>", false, {true}},
        {u"<tab><b><img src='box'></b>", false, {true}},
        {u" <img src='box'>", true, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.html, c.html + std::char_traits<char16_t>::length(c.html)));
        EditText f(nullptr);
        RecordingImageHost host;
        f.flags |= EditText::kHtml | EditText::kMultiline | EditText::kWordWrap;
        f.condenseWhite = c.condenseWhite;
        f.inlineHost = &host;
        f.SetDefinedBounds(SRECT::Make(0, 4000, 0, 3000));
        ASSERT_TRUE(f.SetText(c.html, true));
        std::vector<bool> leads;
        for (const InlineObject& o : f.InlineObjects())
            leads.push_back(o.atStart);
        EXPECT_EQ(leads, c.leads);
    }
}

// A tab stop beside a left image counts from the room the image takes, as the line's text
// does.
TEST_F(InlineImageLayout, TabStopsBesideALeftImageCountFromItsRoom)
{
    ImageField t(u"<textformat tabstops='100'><img src='box'>a\tb</textformat>");
    ASSERT_GE(t.f.Line(0).Count(), 4);
    ASSERT_EQ(u'\t', t.f.Line(0).chars[2].code);
    EXPECT_EQ(t.Start(0), t.f.bounds.xmin + kImageRoom);
    EXPECT_EQ(int32_t(t.f.MeasureLine(0, 3, nullptr, true)), t.f.bounds.xmin + kImageRoom + 100 * 20);
}

TEST_F(InlineImageLayout, ARightImageFloatsFromTheLineAfterItsAnchorAndTheTextEndsBeforeIt)
{
    ImageField t(u"First words go here. <img src='bar' align='right' hspace='4'>" + std::u16string(kImageWords));
    // The anchor is in the first line: the image's top is that line's bottom.
    const int32_t top = t.Top(1);
    const RecordingImageHost::Shown& s = t.host.shown["bar"];
    EXPECT_EQ(s.x, 200 - 4 - 40);
    EXPECT_EQ(s.y, top / 20.0 + 8 + 2);
    const int32_t room = (40 + 2 * 4) * 20;
    for (int32_t i = 0; i < t.f.LineCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.Start(i), t.f.bounds.xmin);
        const bool nextToImage = i >= 1 && t.Top(i) < top + kImageBoxHeight;
        EXPECT_EQ(t.f.RightInset(i), nextToImage ? room : 0);
        if (nextToImage)
            EXPECT_LE(t.End(i), t.f.bounds.xmax - room);
    }
}

TEST_F(InlineImageLayout, ImagesScrollWithTheTextAndGoWithTheirCharacters)
{
    ImageField t(u"<img src='box'>" + std::u16string(kImageWords) + u"<img src='bar'>" + std::u16string(kImageWords));
    ASSERT_GT(t.f.MaxScrollV(), 1);
    const double y = t.host.shown["box"].y;
    t.f.SetScrollV(2);
    EXPECT_EQ(t.host.shown["box"].y, y - std::trunc((t.Top(2)) / 20.0));
    // Deleting the first image's character takes its clip away; the other image's anchor
    // moves back with the text.
    const int32_t second = t.f.InlineObjects()[1].position;
    t.f.DeleteText(0, 1);
    EXPECT_EQ(t.host.released, std::vector<std::string>{"box"});
    ASSERT_EQ(t.f.InlineObjects().size(), 1u);
    EXPECT_EQ(t.f.InlineObjects()[0].position, second - 1);
    // New text releases the rest.
    t.f.SetText(u"plain", true);
    EXPECT_EQ(t.host.released, (std::vector<std::string>{"box", "bar"}));
    EXPECT_TRUE(t.f.InlineObjects().empty());
}

// Deleting a range takes the images anchored inside it, not one anchored at its end, which
// moves back by the range's length.
TEST_F(InlineImageLayout, DeletingARangeTakesTheImagesAnchoredInsideIt)
{
    ImageField t(u"abc<img src='box' id='at3'><img src='bar' id='at4'><img src='box' id='at5'>xyz");
    std::vector<int32_t> anchors;
    for (const InlineObject& o : t.f.InlineObjects())
        anchors.push_back(o.position);
    ASSERT_EQ(anchors, (std::vector<int32_t>{3, 4, 5}));
    t.f.DeleteText(3, 5);
    EXPECT_EQ(t.host.released, (std::vector<std::string>{"box", "bar"}));
    ASSERT_EQ(t.f.InlineObjects().size(), 1u);
    EXPECT_EQ(t.f.InlineObjects()[0].position, 3);
    EXPECT_EQ(t.f.InlineObjects()[0].id, std::optional<std::u16string>(u"at5"));
}

// A linked image is followed on release wherever the press was, as the text's links are not:
// those only when the pointer stayed where it was pressed. The image lies over the field's
// top left corner, where no linked character is.
TEST_F(InlineImageLayout, ALinkedImageIsFollowedOnReleaseAndAnUnlinkedOneIsNoLink)
{
    ImageField t(u"<a href='http://x/img' target='_blank'><img src='box'></a>" + std::u16string(kImageWords));
    ASSERT_EQ(t.f.InlineObjects().size(), 1u);
    const SRECT& b = t.f.bounds;
    std::string target;
    const std::string* url = t.f.LinkAtPoint(b.xmin + 200, b.ymin + 200, &target);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(*url, "http://x/img");
    EXPECT_EQ(target, "_blank");
    // Past the image's box (its width and both side spaces) the text has no link.
    EXPECT_EQ(t.f.LinkAtPoint(b.xmin + kImageRoom + 100, b.ymin + kImageBoxHeight + 400, nullptr), nullptr);
    t.f.HandleMouse(b.xmin + 200, b.ymin + 200, EditText::kMousePress, 1);
    EXPECT_TRUE(t.f.HandleMouse(b.xmin + 600, b.ymin + 500, EditText::kMouseRelease, 1));
    ASSERT_TRUE(t.f.followedLink);
    EXPECT_EQ(t.f.followedLink->first, "http://x/img");
    EXPECT_EQ(t.f.followedLink->second, "_blank");

    ImageField plain(u"<img src='box'><a href='http://x/text'>" + std::u16string(kImageWords) + u"</a>");
    const SRECT& pb = plain.f.bounds;
    EXPECT_EQ(plain.f.LinkAtPoint(pb.xmin + 200, pb.ymin + 200, nullptr), nullptr);
    plain.f.HandleMouse(pb.xmin + 200, pb.ymin + 200, EditText::kMousePress, 1);
    plain.f.HandleMouse(pb.xmin + 200, pb.ymin + 200, EditText::kMouseRelease, 1);
    EXPECT_FALSE(plain.f.followedLink);
}

TEST_F(InlineImageLayout, LinesLeftBesideTheLastImageAreWrappedAgainWhenItGoes)
{
    // The image floats beside the first paragraph's one line and the second paragraph's
    // first lines.
    ImageField t(u"<p><img src='box'>Hi</p><p>" + std::u16string(kImageWords) + u"</p>");
    ASSERT_GT(t.Start(1), 0);
    // Its character goes: the second paragraph's lines too get the whole width, as a layout
    // of the text without the image gives.
    t.f.DeleteText(0, 1);
    ASSERT_TRUE(t.f.InlineObjects().empty());
    ImageField plain(u"<p>Hi</p><p>" + std::u16string(kImageWords) + u"</p>");
    ASSERT_EQ(plain.f.LineCount(), t.f.LineCount());
    for (int32_t i = 0; i < t.f.LineCount(); ++i) {
        EXPECT_EQ(plain.Start(i), t.Start(i)) << i;
        EXPECT_EQ(plain.f.Line(i).Count(), t.f.Line(i).Count()) << i;
    }
}

TEST_F(InlineImageLayout, AFileTakesRoomWhenItsContentArrivesUnlessTheTagGaveItsSize)
{
    ImageField t(u"<img src='a.png' id='a'><img src='b.png' width='20' height='10' id='b'>" + std::u16string(kImageWords));
    ASSERT_EQ(t.host.loads["a.png"], 1);
    ASSERT_EQ(t.host.loads["b.png"], 1);
    // Before they arrive: the sized one is placed and the text moves aside for it; the
    // other is not placed and takes no room.
    EXPECT_EQ(t.host.shown.count("a.png"), 0u);
    EXPECT_EQ(t.host.shown["b.png"].placed > 0, true);
    const int32_t sizedRoom = (20 + 16) * 20;
    EXPECT_EQ(t.f.LeftInset(1), sizedRoom);
    // An unknown content is not an image's.
    int other = 0;
    EXPECT_FALSE(t.f.OnInlineContentLoaded(&other, 60, 60));
    void* a = t.f.InlineObjects()[0].content;
    EXPECT_TRUE(t.f.OnInlineContentLoaded(a, 60, 40));
    EXPECT_EQ(t.f.InlineObjects()[0].width, 60);
    EXPECT_EQ(t.f.InlineObjects()[0].height, 40);
    EXPECT_TRUE(t.f.InlineObjects()[0].contentArrived);
    EXPECT_EQ(t.host.shown.count("a.png"), 1u);
    // Now the first image leads and takes its room.
    EXPECT_EQ(t.f.LeftInset(0), (60 + 16) * 20);
    // The sized one keeps its size when its content comes.
    EXPECT_TRUE(t.f.OnInlineContentLoaded(t.f.InlineObjects()[1].content, 200, 200));
    EXPECT_EQ(t.f.InlineObjects()[1].width, 20);
    EXPECT_EQ(t.f.InlineObjects()[1].height, 10);
}

// A file is placed before its content arrives when its tag gave it a width or a height; one
// given neither waits for the content.
TEST_F(InlineImageLayout, AFileGivenEitherSizeIsPlacedBeforeItArrives)
{
    const struct {
        const char16_t* tag;
        bool placed;
    } cases[] = {
        {u"<img src='a.png' width='20' height='10'>", true},
        {u"<img src='a.png' width='20'>", true},
        {u"<img src='a.png' height='10'>", true},
        {u"<img src='a.png'>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag, c.tag + std::char_traits<char16_t>::length(c.tag)));
        ImageField t(c.tag + std::u16string(kImageWords));
        ASSERT_EQ(t.host.loads["a.png"], 1);
        EXPECT_EQ(t.host.shown.count("a.png") == 1 && t.host.shown["a.png"].placed > 0, c.placed);
        ASSERT_TRUE(t.f.OnInlineContentLoaded(t.f.InlineObjects()[0].content, 60, 40));
        EXPECT_GT(t.host.shown["a.png"].placed, 0);
    }
}

// A new layout rectangle places the images again and gives each one with a size a new mask;
// a file still waiting for its size has none. The same rectangle again changes nothing.
TEST_F(InlineImageLayout, ANewLayoutRectangleMasksTheSizedImagesAgain)
{
    ImageField t(u"<img src='a.png' id='a'><img src='b.png' width='20' height='10' id='b'><img src='box' id='c'>" +
                 std::u16string(kImageWords));
    ASSERT_EQ(t.host.remasked.size(), 0u);
    const int placedBefore = t.host.shown["box"].placed;
    const SRECT moved = SRECT::Make(t.f.bounds.xmin + 200, t.f.bounds.xmax + 200, t.f.bounds.ymin, t.f.bounds.ymax);
    t.f.SetBounds(moved);
    EXPECT_EQ(t.host.remasked["b.png"], 1);
    EXPECT_EQ(t.host.remasked["box"], 1);
    EXPECT_EQ(t.host.remasked.count("a.png"), 0u);
    EXPECT_GT(t.host.shown["box"].placed, placedBefore);
    t.f.SetBounds(moved);
    EXPECT_EQ(t.host.remasked["box"], 1);
    // A narrower rectangle re-wraps the text, and masks again.
    t.f.SetBounds(SRECT::Make(moved.xmin, moved.xmax - 1000, moved.ymin, moved.ymax));
    EXPECT_EQ(t.host.remasked["box"], 2);
    EXPECT_EQ(t.host.remasked["b.png"], 2);
}

TEST_F(InlineImageLayout, AnUnknownSymbolTakesNoRoomAndShowsNothing)
{
    ImageField t(u"<img src='nothing'>" + std::u16string(kImageWords));
    EXPECT_EQ(t.f.LeftInset(0), 0);
    EXPECT_EQ(t.Start(0), t.f.bounds.xmin);
    EXPECT_TRUE(t.host.shown.empty());
    EXPECT_EQ(t.host.clips.size(), 0u);
}

// Sizes and spaces as large as the tag can give keep the layout's sums in range: the image is
// placed and the lines beside it keep at most the room the layout gives.
TEST_F(InlineImageLayout, TheLargestSizesATagGivesStayInRange)
{
    ImageField t(u"<img src='a.png' width='2147483647' height='2147483647' vspace='2147483647' "
                 u"hspace='-2147483648'><img src='b.png' width='10' height='2147483647'>" +
                 std::u16string(kImageWords));
    ASSERT_EQ(t.f.InlineObjects().size(), 2u);
    EXPECT_EQ(t.host.shown["a.png"].placed > 0, true);
    EXPECT_EQ(t.host.shown["b.png"].placed > 0, true);
    for (int32_t i = 0; i < t.f.LineCount(); ++i) {
        EXPECT_GE(t.f.LeftInset(i), 0);
        EXPECT_LE(t.f.LeftInset(i), INT32_MAX / 4);
    }
    t.f.SetScrollV(t.f.MaxScrollV());
}

// A read-only HTML field 100 by 20 pixels that auto-sizes about its left edge, of a movie of
// `version` (none: the newest), its images shown through `host`.
struct AutoSizedImageField {
    RecordingHost movieHost;
    ScriptPlayer movie{&movieHost};
    std::unique_ptr<EditText> field;
    RecordingImageHost host;
    AutoSizedImageField(int32_t version, uint32_t flags, const std::u16string& html)
    {
        movie.version = version;
        field = std::make_unique<EditText>(nullptr, version ? &movie : nullptr);
        EditText& f = *field;
        f.flags |= EditText::kHtml | EditText::kMultiline | EditText::kReadOnly | flags;
        f.caretCharFormat.font = "Times Roman";
        f.caretCharFormat.size = -240;
        f.inlineHost = &host;
        f.SetDefinedBounds(SRECT::Make(0, 2000, 0, 400));
        f.autoSize = 1;
        f.SetText(html, true);
    }
};

// An auto-sized field grows to hold an image taller than its text, below its top gutter and
// above its bottom one as the text is held; from version 11, without word wrap, also one wider
// than its text, with the image's side spaces.
TEST_F(InlineImageLayout, AnAutoSizedFieldHoldsAnImageLargerThanItsText)
{
    for (const bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "wrapped" : "unwrapped");
        AutoSizedImageField t(0, wrap ? EditText::kWordWrap : 0, u"<img src='a.png' width='300' height='200'>ab");
        EditText& f = *t.field;
        ASSERT_EQ(f.InlineObjects().size(), 1u);
        const InlineObject& o = f.InlineObjects()[0];
        const int32_t box = (o.height + 2 * o.vspace) * 20;
        EXPECT_EQ(f.definedBounds.ymin, 0);
        EXPECT_EQ(f.definedBounds.ymax, std::max(o.top + box, f.GetTextHeight()) + 2 * EditText::kGutter);
        EXPECT_EQ(f.definedBounds.xmin, 0);
        if (wrap)
            EXPECT_EQ(f.definedBounds.xmax, 2000);
        else
            // The text floats beside the image: the field holds the image's room and the text.
            EXPECT_EQ(f.definedBounds.xmax,
                      std::max((o.width + 2 * o.hspace) * 20, f.LeftInset(0) + f.GetTextWidth()) +
                          2 * EditText::kGutter);
        // The lines were laid out again in the new rectangle before they are read.
        EXPECT_FALSE(f.relayoutPending);
    }
}

// The text beside a floating image starts past the image's room: an auto-sized field that does
// not wrap is wide enough for both, so that none of the text falls outside it.
TEST_F(InlineImageLayout, AnAutoSizedFieldHoldsTheTextBesideAnImage)
{
    for (const int32_t version : {8, 10, 43}) {
        SCOPED_TRACE(version);
        AutoSizedImageField t(version, 0, u"<img src='a.png' width='300' height='20'>abc");
        EditText& f = *t.field;
        ASSERT_EQ(f.InlineObjects().size(), 1u);
        const int32_t room = (300 + 2 * 8) * 20;
        ASSERT_EQ(f.LeftInset(0), room);
        int32_t end = 0;
        f.MeasureLine(0, f.Line(0).Count(), &end, true);
        EXPECT_GT(end, room);
        EXPECT_LE(end, f.bounds.xmax);
        EXPECT_EQ(f.definedBounds.xmax, room + f.GetTextWidth() + 2 * EditText::kGutter);
    }
}

} // namespace

// A field whose rectangle has no width places its images in its display object's bounds as
// the parent sees them; once it has a width, in its own rectangle again.
TEST_F(InlineImageLayout, AFieldWithoutWidthPlacesItsImagesInItsNodesBounds)
{
    struct FramedHost : RecordingImageHost {
        SRECT frame = SRECT::Make(1000, 5000, 400, 3400);
        bool OwnerFrame(const EditText&, SRECT* f) const override
        {
            *f = frame;
            return true;
        }
    };
    EditText f{nullptr};
    FramedHost host;
    f.flags |= EditText::kHtml | EditText::kMultiline;
    f.caretCharFormat.font = "Times Roman";
    f.caretCharFormat.size = -240;
    f.inlineHost = &host;
    f.SetDefinedBounds(SRECT::Make(0, 0, 0, 3000));
    f.SetText(u"<img src='bar' align='right'>Hi", true);
    ASSERT_EQ(f.InlineFrame(), host.frame);
    const RecordingImageHost::Shown& s = host.shown["bar"];
    // Width 200 and left edge 50 pixels, less the side space and the image; the top edge's 20
    // pixels less the gutter below the field's own 2.
    EXPECT_EQ(s.x, 200 + 50 - 8 - 40);
    EXPECT_EQ(s.y, 8 + 2 + 20 - 2);
    f.SetDefinedBounds(SRECT::Make(0, 4000, 0, 3000));
    EXPECT_EQ(f.InlineFrame(), SRECT::Make(0, 4000, 0, 3000));
    EXPECT_EQ(s.x, 200 - 8 - 40);
    EXPECT_EQ(s.y, 8 + 2);
}
