// The text drawing context's pass bracket: nesting, the choice of device or embedded fonts at
// the outermost pass, the drawing target it keeps and the rasterizer records it frees.
#include <gtest/gtest.h>

#include "core/testing/ProcessHeap.h"
#include "gc/FixedMalloc.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextDrawContext.h"

namespace {

// A platform context that only records what the base asks of it, and ends its passes by the
// protocol every platform context follows.
class RecordingContext final : public TextDrawContext {
public:
    int32_t platformBegins = 0;
    int32_t restores = 0;
    // Kept only to compare addresses; nothing here reads through it, so it may outlive the target
    // it points to.
    PlatformDrawTarget* lastPlatformTarget = nullptr;

    // The base's BeginDraw calls this only when it opens an outermost device-font pass. Nested
    // passes and embedded-font passes skip it, so the counter tells these cases apart.
    void PlatformBeginDraw(PlatformDrawTarget* target) override
    {
        ++platformBegins;
        lastPlatformTarget = target;
    }
    void EndDraw() override
    {
        // EndNesting returns false both when no pass is open and while an outer pass is still
        // running, so the cleanup below runs once, at the end of the outermost pass. It must come
        // first, and it leaves the state readable for the branches that follow.
        if (!EndNesting())
            return;
        // This branch frees the records but leaves the canvas in place, since only the device-font
        // branch resets the target.
        if (state == kEmbeddedFonts) {
            ReleaseRasterizers();
        } else if (state == kDeviceFonts) {
            ++restores;
            ResetTarget();
        }
    }

    // The stubs from here on do nothing or return zero or null. They exist so that the class can
    // be instantiated; the tests exercise the pass bracket, not drawing.
    void DrawLine(int32_t, int32_t, int32_t, int32_t, uint32_t, bool) override {}
    void SetLineWidth(int32_t) override {}
    float MeasureText(const EditChar*, int32_t, int32_t, float*) override { return 0; }
    void DrawText(const EditChar*, int32_t, uint32_t, int32_t, float, float) override {}
    void FillRect(int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
    int32_t GetDeviceFontMetrics(int32_t*, int32_t*, int32_t*) override { return 0; }
    void UpdateFormatMetrics(int32_t) override {}
    const CharacterDef* FindEmbeddedFont(int32_t*) override { return nullptr; }
    std::vector<uint16_t> MapToGlyphIndices(const EditChar*, int32_t) override { return {}; }
    const CharacterDef* GetEmbeddedFontLayout() override { return nullptr; }
    // The base's IsKerningOn gets its answer through this, so a test switches kerning by setting
    // the field.
    bool GetFormatKerning() override { return kerning; }
    int32_t GetFormatLetterSpacing() override { return 0; }
    int32_t GetFormatSize() override { return 0; }
    void SelectFormatIfChanged(const CharFormat&, int32_t) override {}
    void SelectFormat(const CharFormat&, int32_t) override { fontSelected = true; }
    void ClipRect(int32_t, int32_t, int32_t, int32_t) override {}
    void DrawDeviceGlyphRun(const HostGlyphRun&) override {}

    bool kerning = false;
};

class TextDrawContextTest : public ::testing::Test {
protected:
    // Runs once, before the first SetUp, because creating a context already needs the heap.
    static void SetUpTestSuite() { kestrel::testing::EnsureProcessHeap(); }
    void SetUp() override { context = TextDrawContext::Create<RecordingContext>(); }
    void TearDown() override { TextDrawContext::Destroy(context); }

    RecordingContext* context = nullptr;
};

// Makes distinct, non-null, aligned addresses for n above 0, so FakeCanvas(2) is address 32. They
// are only compared, never dereferenced.
Canvas* FakeCanvas(uintptr_t n) { return reinterpret_cast<Canvas*>(n * 16); }

}  // namespace

TEST_F(TextDrawContextTest, StartsIdleWithTheMaximalTarget)
{
    EXPECT_EQ(context->state, TextDrawContext::kIdle);
    EXPECT_EQ(context->nestingDepth, 0);
    EXPECT_FALSE(context->fontSelected);
    EXPECT_EQ(context->targetCanvas, nullptr);
    // The limits are -2^22 and 2^22 - 1, so the range reaches one unit further on the negative
    // side.
    EXPECT_EQ(context->targetRect.xmin, -4194304);
    EXPECT_EQ(context->targetRect.xmax, 4194303);
    EXPECT_EQ(context->targetRect.ymin, -4194304);
    EXPECT_EQ(context->targetRect.ymax, 4194303);
    TextDrawContext::Destroy(nullptr);  // ignored
}

TEST_F(TextDrawContextTest, AnEndWithNoPassOpenChangesNothing)
{
    // EnsureRasterizer stores the record in the slot it is given and also returns it. No pass has
    // to be open for that.
    void* record = TextDrawContext::EnsureRasterizer(&context->fieldRasterizer, 64);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(context->EndNesting());
    // The depth stays at 0 rather than going to -1, and the early return in EndDraw leaves the
    // record made above alone.
    context->EndDraw();
    EXPECT_EQ(context->nestingDepth, 0);
    EXPECT_EQ(context->fieldRasterizer, record);
    EXPECT_EQ(context->restores, 0);
    context->ReleaseRasterizers();
    EXPECT_EQ(context->fieldRasterizer, nullptr);
    context->ReleaseRasterizers();  // both null: stays so
    EXPECT_EQ(context->objectRasterizer, nullptr);
}

// A context that goes while it still holds records (a pass left open when its field went, or
// records made outside a pass) returns them with itself.
TEST_F(TextDrawContextTest, DestroyReturnsTheRecordsStillHeld)
{
    // Records this large dwarf the context and other small allocations, so partition usage shows
    // clearly whether they are held. With both held, usage is at least 512 KiB above the start;
    // after Destroy it must be less than 256 KiB above, which a single leaked record would already
    // break.
    constexpr size_t kRecordBytes = 256 * 1024;
    corvex::FixedMalloc* partition = corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kDefault);
    // Read once for both rounds, so a record leaked in the first would still count against the
    // second.
    const uint64_t before = partition->getUsage();
    for (bool openPass : {false, true}) {
        SCOPED_TRACE(openPass ? "pass open" : "no pass");
        auto* held = TextDrawContext::Create<RecordingContext>();
        if (openPass)
            held->BeginDraw(nullptr);
        ASSERT_NE(TextDrawContext::EnsureRasterizer(&held->objectRasterizer, kRecordBytes), nullptr);
        ASSERT_NE(TextDrawContext::EnsureRasterizer(&held->fieldRasterizer, kRecordBytes), nullptr);
        EXPECT_GE(partition->getUsage(), before + 2 * kRecordBytes);
        TextDrawContext::Destroy(held);
        EXPECT_LT(partition->getUsage(), before + kRecordBytes);
    }
}

TEST_F(TextDrawContextTest, NestedPassesKeepTheOutermostStateButTakeTheirTargets)
{
    PlatformDrawTarget outer{FakeCanvas(1), SRECT::Make(0, 100, 0, 50), nullptr};
    // SRECT::Make takes xmin, xmax, ymin, ymax, so this target has xmin 10 and ymax 40, the values
    // checked below.
    PlatformDrawTarget inner{FakeCanvas(2), SRECT::Make(10, 20, 30, 40), nullptr};
    context->BeginDraw(&outer);
    EXPECT_EQ(context->state, TextDrawContext::kDeviceFonts);  // no owner: device fonts
    EXPECT_EQ(context->platformBegins, 1);
    EXPECT_EQ(context->lastPlatformTarget, &outer);
    context->BeginDraw(&inner);
    EXPECT_EQ(context->platformBegins, 1);
    EXPECT_EQ(context->nestingDepth, 2);
    EXPECT_EQ(context->targetCanvas, FakeCanvas(2));
    EXPECT_EQ(context->targetRect.ymax, 40);
    context->BeginDraw(nullptr);  // a nested measuring pass keeps the target
    EXPECT_EQ(context->targetCanvas, FakeCanvas(2));
    // These two ends take the depth from 3 to 1, which must neither restore the platform nor
    // change the state. Only the third end does the cleanup.
    context->EndDraw();
    context->EndDraw();
    EXPECT_EQ(context->state, TextDrawContext::kDeviceFonts);
    EXPECT_EQ(context->restores, 0);
    context->EndDraw();
    EXPECT_EQ(context->restores, 1);
    EXPECT_EQ(context->state, TextDrawContext::kIdle);
    EXPECT_EQ(context->targetCanvas, nullptr);
    EXPECT_EQ(context->targetRect.xmin, 10);  // the rectangle stays
}

TEST_F(TextDrawContextTest, EmbeddedFontFieldsNeverReachThePlatform)
{
    EditText field(nullptr);
    field.flags |= EditText::kUseOutlines;
    // The outermost BeginDraw reads the owner's flags to choose between embedded and device fonts.
    context->owner = &field;
    PlatformDrawTarget target{FakeCanvas(3), SRECT::Make(0, 1, 0, 1), nullptr};
    {
        // The pass begins in the constructor and ends in the destructor, so the records made in
        // this block are gone once it closes.
        TextDrawPass pass(context, &target);
        EXPECT_EQ(context->state, TextDrawContext::kEmbeddedFonts);
        ASSERT_NE(TextDrawContext::EnsureRasterizer(&context->objectRasterizer, 128), nullptr);
        ASSERT_NE(TextDrawContext::EnsureRasterizer(&context->fieldRasterizer, 128), nullptr);
    }
    EXPECT_EQ(context->platformBegins, 0);
    EXPECT_EQ(context->nestingDepth, 0);
    EXPECT_EQ(context->objectRasterizer, nullptr);
    EXPECT_EQ(context->fieldRasterizer, nullptr);
    // The next pass that needs a record makes a new one.
    TextDrawPass again(context, nullptr);
    EXPECT_NE(TextDrawContext::EnsureRasterizer(&context->fieldRasterizer, 128), nullptr);

    // Without the flag the same field draws with device fonts.
    field.flags &= ~uint32_t(EditText::kUseOutlines);
    // A second context is needed because the pass opened above is still running on the first, and
    // a nested pass would keep the embedded-font state whatever the flag says now.
    RecordingContext* device = TextDrawContext::Create<RecordingContext>();
    device->owner = &field;
    device->BeginDraw(nullptr);
    EXPECT_EQ(device->state, TextDrawContext::kDeviceFonts);
    EXPECT_EQ(device->platformBegins, 1);
    device->EndDraw();
    TextDrawContext::Destroy(device);
}

// A canvas is only known to live through the pass that passed it: an outermost pass without
// a target does not find one an embedded-font pass left behind.
TEST_F(TextDrawContextTest, AnOutermostPassWithoutTargetForgetsAnEarlierCanvas)
{
    EditText field(nullptr);
    field.flags |= EditText::kUseOutlines;
    context->owner = &field;
    PlatformDrawTarget target{FakeCanvas(4), SRECT::Make(0, 1, 0, 1), nullptr};
    context->BeginDraw(&target);
    context->EndDraw();
    // The embedded-font end did not reset the target. Without this check, the null canvas expected
    // below could come from the first EndDraw instead of from the new outermost pass.
    EXPECT_EQ(context->targetCanvas, FakeCanvas(4));
    field.flags &= ~uint32_t(EditText::kUseOutlines);
    context->BeginDraw(nullptr);
    EXPECT_EQ(context->targetCanvas, nullptr);
    context->EndDraw();
}

TEST_F(TextDrawContextTest, BaseDivisionTruncatesAndKerningFollowsTheFormat)
{
    struct Case {
        // Division goes toward zero: -7 / 2 gives -3, where rounding down would give -4. Unlike
        // EditText::AverageAdvance, a zero width gives 0 and is not raised to 1.
        int32_t total, count, expected;
    } cases[] = {{7, 2, 3}, {-7, 2, -3}, {0, 5, 0}, {100, 3, 33}};
    for (const Case& c : cases)
        EXPECT_EQ(context->DivideWidth(c.total, c.count), c.expected) << c.total << "/" << c.count;
    EXPECT_FALSE(context->IsKerningOn());
    // The second answer must follow this change, so IsKerningOn has to ask the format again on
    // each call.
    context->kerning = true;
    EXPECT_TRUE(context->IsKerningOn());
}
