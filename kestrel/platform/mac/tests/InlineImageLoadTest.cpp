// Images of HTML text that name a file: an ActionScript 1 movie's field loads a PNG of our
// own writer, served by a loopback HTTP server the case starts, into a clip under the
// field; when it arrives the image takes its size (or is scaled to the tag's), is masked to
// the field, the text flows around it, and it is drawn there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/swf/tests/support/PngImage.h"
#include "kestrel/text/field/EditText.h"

namespace {

using swftest::ActionAssembler;
using swftest::SwfBuilder;

const char kImageWords[] = "The quick brown fox jumps over the lazy dog while five wizards box quickly. "
                      "Pack my bag with twelve dozen jugs of liquor and then jump over it again. "
                      "Sphinx of black quartz, judge my vow, and wave at the lazy dogs below them.";

// A green 60 by 40 PNG (ImageMagick is not on every build machine: our own zlib writer).
std::string GreenPng()
{
    const std::vector<uint8_t> png = swftest::SolidPng(60, 40, 0, 192, 0);
    return std::string(png.begin(), png.end());
}

// A version 8 movie, 400 by 300 pixels, whose first frame makes a 300 by 200 wrapping HTML
// field "t" at the origin holding `html`; its onChanged traces "changed" and the field's name.
std::vector<uint8_t> ImageFieldMovie(const std::string& html)
{
    ActionAssembler a;
    a.Int(200).Int(300).Int(0).Int(0).Int(1).Str("t").Int(6).GetVar("_root").Str("createTextField")
        .Op(avm1::kActionCallMethod).Op(avm1::kActionPop);
    for (const char* name : {"html", "multiline", "wordWrap"})
        a.GetVar("t").Str(name).Bool(true).Op(avm1::kActionSetMember);
    ActionAssembler changed;
    changed.Str("changed ").GetVar("f").Str("_name").Op(avm1::kActionGetMember).Op(avm1::kActionAdd2).Trace();
    a.GetVar("t").Str("onChanged").DefineFunction("", {"f"}, changed).Op(avm1::kActionSetMember);
    a.GetVar("t").Str("htmlText").Str(html).Op(avm1::kActionSetMember);
    a.Op(avm1::kActionStop);
    SwfBuilder b(8, {0, 8000, 0, 6000});
    b.SetBackgroundColor(255, 255, 255);
    b.DoAction(a.Bytes()).ShowFrame().End();
    return b.Build();
}

// An ActionScript 3 movie whose document makes a 300 by 200 wrapping field holding `html`
// that traces "change" when the field's text changes.
std::vector<uint8_t> Script3FieldMovie(const std::string& html)
{
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        findpropstrict \"kestrel.text\"::TextField\n        constructprop \"kestrel.text\"::TextField, 0\n"
        "        coerce_a\n        setlocal1\n        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n"
        "        getlocal1\n        pushshort 300\n        setproperty width\n"
        "        getlocal1\n        pushshort 200\n        setproperty height\n"
        "        getlocal1\n        pushtrue\n        setproperty multiline\n"
        "        getlocal1\n        pushtrue\n        setproperty wordWrap\n"
        "        getlocal1\n        pushstring \"" + html + "\"\n        setproperty htmlText\n"
        "        getlocal1\n        pushstring \"change\"\n        getlocal0\n        getproperty onChange\n"
        "        callpropvoid addEventListener, 2\n",
        kestrel_api_test::TracingListener("onChange", "change", "", 0));
    return kestrel_api_test::BuildMovie(spec);
}

class InlineImageLoad : public LoadingPlayer {
protected:
    EditText* Field()
    {
        SObject* node = Named("t");
        return node ? node->TextField() : nullptr;
    }
    SObject* Child(const std::string& name)
    {
        SObject* node = Named("t");
        for (SObject* c = node ? node->firstChild : nullptr; c; c = c->nextSibling)
            if (c->name == name) return c;
        return nullptr;
    }
    void WaitForImage()
    {
        ServeUntil([&] {
            EditText* f = Field();
            return f && !f->InlineObjects().empty() && f->InlineObjects()[0].contentArrived;
        });
    }
    // The stage drawn as it is now into 400 by 300 pixels, from its top left 400 by 300
    // pixels at their own size.
    std::vector<uint32_t> Draw()
    {
        CGBitmapCanvas canvas(nullptr, 400, 300, kCanvasPremultiplied32, 0);
        EXPECT_TRUE(canvas.CreateBacking());
        StageRenderer renderer(&scripts_.List());
        renderer.SetMovieVersion(8);
        const SRECT& stage = file_.movie.frameRect;
        renderer.SetStageCamera(SRECT::Make(stage.xmin, stage.xmin + 8000, stage.ymin, stage.ymin + 6000),
                                SRECT::Make(0, 400, 0, 300), 2, StageRenderer::kShowAll);
        renderer.SetCanvas(&canvas);
        renderer.UpdateScreen();
        std::vector<uint32_t> out(400 * 300);
        if (canvas.LockBits(nullptr)) {
            for (int y = 0; y < 300; ++y)
                std::memcpy(out.data() + y * 400, canvas.GetBits() + int64_t(y) * canvas.GetRowBytes(), 400 * 4);
            canvas.UnlockBits(true);
        }
        renderer.SetCanvas(nullptr);
        return out;
    }
};

// The pixels of x0..x1 by y0..y1 that `test` takes.
template <class Test>
int CountDrawn(const std::vector<uint32_t>& px, int x0, int x1, int y0, int y1, Test test)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t c = px[size_t(y * 400 + x)];
            n += test((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        }
    return n;
}

int GreenPixels(const std::vector<uint32_t>& px, int x0, int x1, int y0, int y1)
{
    return CountDrawn(px, x0, x1, y0, y1, [](uint32_t r, uint32_t g, uint32_t b) { return g > 150 && r < 60 && b < 60; });
}

// Text: dark or grey.
int InkPixels(const std::vector<uint32_t>& px, int x0, int x1, int y0, int y1)
{
    return CountDrawn(px, x0, x1, y0, y1, [](uint32_t r, uint32_t g, uint32_t b) { return r < 160 && g < 160 && b < 160; });
}

TEST_F(InlineImageLoad, AnImageWithoutASizeTakesTheFilesAndTheTextFlowsAroundItWhenItArrives)
{
    const std::string png = GreenPng();
    LoopbackServer server({{"/green.png", Ok(png)}});
    Play(ImageFieldMovie("<img src='" + server.Url("/green.png") + "' id='pic'>" + kImageWords));
    EditText* field = Field();
    ASSERT_NE(nullptr, field);
    ASSERT_EQ(1u, field->InlineObjects().size());
    // Before the file is there the image takes no room and the text starts at the edge.
    EXPECT_EQ(0, field->LeftInset(0));
    EXPECT_EQ(field->bounds.xmin, int32_t(field->MeasureLine(0, 0, nullptr, false)));
    WaitForImage();
    EXPECT_EQ(1u, server.CountFor("/green.png"));
    // The text moved: the field's onChanged ran once, with the field.
    ServeUntil([&] { return !traces.empty(); });
    EXPECT_EQ(std::vector<std::string>{"changed t"}, traces);
    const InlineObject& image = field->InlineObjects()[0];
    EXPECT_EQ(60, image.width);
    EXPECT_EQ(40, image.height);
    // Its clip stands under the field by its id, a side space in from the corner, masked by
    // the field's clip.
    SObject* pic = Child("pic");
    ASSERT_NE(nullptr, pic);
    EXPECT_EQ(8 * 20, pic->matrix.tx);
    EXPECT_EQ(8 * 20, pic->matrix.ty);
    SObject* mask = Child("clipper-o-Depth" + std::to_string(pic->depth));
    ASSERT_NE(nullptr, mask);
    EXPECT_EQ(pic->depth + 10000, mask->depth);
    EXPECT_EQ(mask, pic->Aux().maskPartner);
    // The first line now starts past the image and its two side spaces.
    EXPECT_EQ(field->bounds.xmin + (60 + 16) * 20, int32_t(field->MeasureLine(0, 0, nullptr, false)));
    const std::vector<uint32_t> px = Draw();
    EXPECT_EQ(58 * 38, GreenPixels(px, 9, 67, 9, 47));
    EXPECT_EQ(0, InkPixels(px, 0, 76, 0, 56));
    EXPECT_GT(InkPixels(px, 86, 300, 2, 50), 200);
    EXPECT_GT(InkPixels(px, 2, 60, 70, 190), 200);
}

TEST_F(InlineImageLoad, AnImageWithASizeIsPlacedAtOnceAndScaledToItWhenItArrives)
{
    const std::string png = GreenPng();
    LoopbackServer server({{"/green.png", Ok(png)}});
    Play(ImageFieldMovie("<img src='" + server.Url("/green.png") + "' width='30' height='10' id='pic'>" + kImageWords));
    EditText* field = Field();
    ASSERT_NE(nullptr, field);
    // Room for the tag's size from the start.
    EXPECT_EQ((30 + 16) * 20, field->LeftInset(0));
    WaitForImage();
    SObject* pic = Child("pic");
    ASSERT_NE(nullptr, pic);
    EXPECT_EQ(50, pic->xScale);
    EXPECT_EQ(25, pic->yScale);
    // Nothing moved: no change is heard.
    EXPECT_TRUE(traces.empty());
    EXPECT_EQ(30, field->InlineObjects()[0].width);
    EXPECT_EQ((30 + 16) * 20, field->LeftInset(0));
    const std::vector<uint32_t> px = Draw();
    EXPECT_EQ(28 * 8, GreenPixels(px, 9, 37, 9, 17));
    EXPECT_EQ(0, GreenPixels(px, 40, 80, 0, 60));
}

// An image from another domain in the field of a movie that came from the network: asked to
// check the policy file, the image is fetched only after the target's policy file was read,
// and shows whatever that file grants; what the file grants, the movie's data loads from that
// server then have at once. Without the flag no policy file is asked for.
struct ForeignImageCase {
    const char* name;
    bool checkPolicyFile;
    bool policyGrants;
    bool policyAsked;
    bool dataGranted;
};

class ForeignInlineImage : public InlineImageLoad, public ::testing::WithParamInterface<ForeignImageCase> {
protected:
    // Plays the movie as one from 127.0.0.1, port 1.
    void PlayRemote(const std::vector<uint8_t>& movie)
    {
        ASSERT_EQ("", LoadMovieFile(Write("parent.swf", movie), file_, 0));
        file_.movie.url = "http://127.0.0.1:1/parent.swf";
        file_.movie.securityContext.reset();
        ASSERT_TRUE(file_.movie.AssignSecurityContext());
        player_.SetRootMovie(&rootLink_);
        scripts_.FirstFrameDone();
        player_.ProcessURLQueue(false);
    }
    static std::string Policy(const std::string& domain)
    {
        const std::string body =
            "<cross-domain-policy><allow-access-from domain=\"" + domain + "\"/></cross-domain-policy>";
        return "HTTP/1.0 200 OK\r\nContent-Type: text/x-cross-domain-policy\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

TEST_P(ForeignInlineImage, ThePolicyFileIsReadFirstWhenTheTagAsksAndGrantsWhatItGrants)
{
    const ForeignImageCase& c = GetParam();
    LoopbackServer server({{"/crossdomain.xml", Policy(c.policyGrants ? "127.0.0.1" : "example.org")},
                           {"/green.png", Ok(GreenPng())}});
    ASSERT_NE(0, server.port());
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/green.png";
    PlayRemote(ImageFieldMovie("<img src='" + url + "' id='pic'" + (c.checkPolicyFile ? " checkPolicyFile='true'" : "") +
                               ">" + kImageWords));
    WaitForImage();
    std::vector<std::string> asked;
    for (const auto& r : server.Requests()) asked.push_back(r.line.substr(0, r.line.find(" HTTP")));
    const std::vector<std::string> expected =
        c.policyAsked ? std::vector<std::string>{"GET /crossdomain.xml", "GET /green.png"}
                      : std::vector<std::string>{"GET /green.png"};
    EXPECT_EQ(expected, asked);
    // It shows either way.
    const std::vector<uint32_t> px = Draw();
    EXPECT_EQ(58 * 38, GreenPixels(px, 9, 67, 9, 47));
    ASSERT_NE(nullptr, file_.movie.host);
    ASSERT_NE(nullptr, file_.movie.host->securityTable);
    const int32_t access = CheckDataAccess(*file_.movie.host->securityTable, file_.movie.securityContext, url);
    EXPECT_EQ(c.dataGranted, access == kContentAccessAllowed) << access;
}

INSTANTIATE_TEST_SUITE_P(
    Policy, ForeignInlineImage,
    ::testing::Values(ForeignImageCase{"AskedAndGranted", true, true, true, true},
                      ForeignImageCase{"AskedAndRefused", true, false, true, false},
                      ForeignImageCase{"NotAsked", false, true, false, false}),
    [](const ::testing::TestParamInfo<ForeignImageCase>& i) { return std::string(i.param.name); });

// The same in an ActionScript 3 movie: the field's image is a Loader child of the field,
// named by the image's id, whose content is the PNG.
TEST_F(InlineImageLoad, AnActionScript3FieldLoadsTheFileIntoALoaderOfItsOwn)
{
    LoopbackServer server({{"/green.png", Ok(GreenPng())}});
    Play(Script3FieldMovie("<img src='" + server.Url("/green.png") + "' id='pic'>" + kImageWords));
    kestrel_api::DisplayObjectObject* root = scripts_.List().RootClip();
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(1u, root->numChildren());
    kestrel_api::DisplayObjectObject* fieldObject = root->childAt(0);
    ASSERT_NE(nullptr, fieldObject->node);
    EditText* field = fieldObject->node->TextField();
    ASSERT_NE(nullptr, field);
    ServeUntil([&] { return !field->InlineObjects().empty() && field->InlineObjects()[0].contentArrived; });
    EXPECT_EQ(60, field->InlineObjects()[0].width);
    EXPECT_EQ(40, field->InlineObjects()[0].height);
    // The field's script heard of the text moving once.
    EXPECT_EQ(std::vector<std::string>{"change"}, traces);
    // The loader, and below it the box that masks it to the field.
    ASSERT_EQ(2u, fieldObject->numChildren());
    auto* loader = dynamic_cast<kestrel_api::LoaderObject*>(fieldObject->childAt(1));
    ASSERT_NE(nullptr, loader);
    ASSERT_NE(nullptr, fieldObject->childAt(0)->node);
    EXPECT_EQ(fieldObject->childAt(0)->node, loader->node->Aux().maskPartner);
    EXPECT_EQ("pic", kestrel_api::Utf8Text(loader->name()));
    ASSERT_NE(nullptr, loader->node);
    EXPECT_EQ(fieldObject->node, loader->node->parent);
    // Placed a side space and the 2-pixel gutter in from the corner; the text makes room.
    EXPECT_EQ(10, loader->x);
    EXPECT_EQ(10, loader->y);
    EXPECT_EQ(field->bounds.xmin + (60 + 16) * 20, int32_t(field->MeasureLine(0, 0, nullptr, false)));
    const std::vector<uint32_t> px = Draw();
    EXPECT_EQ(58 * 38, GreenPixels(px, 11, 69, 11, 49));
}

// A file image of an ActionScript 3 field with both sizes in its tag is scaled to them when it
// arrives, and drawn at that size inside the field.
TEST_F(InlineImageLoad, AnActionScript3FieldsImageIsScaledToTheTagsSize)
{
    LoopbackServer server({{"/green.png", Ok(GreenPng())}});
    Play(Script3FieldMovie("<img src='" + server.Url("/green.png") + "' width='30' height='10' id='pic'>" +
                           kImageWords));
    kestrel_api::DisplayObjectObject* root = scripts_.List().RootClip();
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(1u, root->numChildren());
    EditText* field = root->childAt(0)->node ? root->childAt(0)->node->TextField() : nullptr;
    ASSERT_NE(nullptr, field);
    ServeUntil([&] { return !field->InlineObjects().empty() && field->InlineObjects()[0].contentArrived; });
    // A sized image moves no text: no change is heard.
    EXPECT_TRUE(traces.empty());
    EXPECT_EQ((30 + 16) * 20, field->LeftInset(0));
    const std::vector<uint32_t> px = Draw();
    EXPECT_EQ(28 * 8, GreenPixels(px, 11, 39, 11, 19));
    EXPECT_EQ(0, GreenPixels(px, 42, 90, 0, 60));
}

} // namespace
