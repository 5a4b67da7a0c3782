// Mirror regions of text lines through a movie's script: which regions a line makes over the
// mirrored elements and groups, how they link across lines, and the mouse events the line
// passes on to the mirrors.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/text/render/TextEngineService.h"

using namespace kestrel_api_test;

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TextLineMirrors : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    void TearDown() override { TextEngineService::Release(); }
};

std::string Asm(const std::string& s) { return "        " + s + "\n"; }

// Local 2: a DejaVu Sans format at 20 pixels; locals 7 and 8: two new dispatchers.
std::string FormatAndMirrors() {
    return Asm("findpropstrict \"kestrel.text.engine\"::FontDescription") + Str("DejaVu Sans") +
           Asm("constructprop \"kestrel.text.engine\"::FontDescription, 1") + Asm("coerce_a") + Asm("setlocal1") +
           Asm("findpropstrict \"kestrel.text.engine\"::ElementFormat") + Asm("getlocal1") + Asm("pushbyte 20") +
           Asm("constructprop \"kestrel.text.engine\"::ElementFormat, 2") + Asm("coerce_a") + Asm("setlocal2") +
           Asm("findpropstrict \"kestrel.events\"::EventDispatcher") +
           Asm("constructprop \"kestrel.events\"::EventDispatcher, 0") + Asm("coerce_a") + Asm("setlocal 7") +
           Asm("findpropstrict \"kestrel.events\"::EventDispatcher") +
           Asm("constructprop \"kestrel.events\"::EventDispatcher, 0") + Asm("coerce_a") + Asm("setlocal 8");
}

// Pushes a new TextElement of `text` in the format of local 2, mirrored by `mirror` (a push).
std::string PushTextElement(const std::string& text, const std::string& mirror) {
    return Asm("findpropstrict \"kestrel.text.engine\"::TextElement") + Str(text.c_str()) + Asm("getlocal2") + mirror +
           Asm("constructprop \"kestrel.text.engine\"::TextElement, 3");
}

// Local 3: a block of `content` (a push); local 4: its first line of width `width`.
std::string BlockAndFirstLine(const std::string& content, int width) {
    return Asm("findpropstrict \"kestrel.text.engine\"::TextBlock") + content +
           Asm("constructprop \"kestrel.text.engine\"::TextBlock, 1") + Asm("coerce_a") + Asm("setlocal3") +
           Asm("getlocal3") + Asm("pushnull") + Asm("pushshort " + std::to_string(width)) +
           Asm("callproperty createTextLine, 2") + Asm("coerce_a") + Asm("setlocal 4");
}

// One trace per region of the line in local `line`: whose mirror (A for local 7, B for local 8),
// where the element begins in the block's text, the bounds' x and width, and whether it links back and on.
std::string RegionTable(int line) {
    const std::string l = std::to_string(line);
    const std::string region = Asm("getlocal " + l) + Asm("getproperty mirrorRegions") + Asm("getlocal 5") +
                               Asm("getproperty MultinameL([PackageNamespace(\"\")])");
    return Asm("pushbyte 0") + Asm("setlocal 5") + Asm("jump regiontest" + l) + "    regionloop" + l + ":\n" +
           Asm("label") + region + Asm("coerce_a") + Asm("setlocal 6") + Asm("findpropstrict trace") +
           Asm("getlocal 6") + Asm("getproperty mirror") + Asm("getlocal 7") + Asm("ifstrictne notA" + l) + Str("A") +
           Asm("jump named" + l) + "    notA" + l + ":\n" + Str("B") + "    named" + l + ":\n" + Asm("getlocal 6") +
           Asm("getproperty element") + Asm("getproperty textBlockBeginIndex") + Asm("getlocal 6") +
           Asm("getproperty bounds") + Asm("getproperty x") + Asm("getlocal 6") + Asm("getproperty bounds") +
           Asm("getproperty width") + Asm("getlocal 6") + Asm("getproperty previousRegion") + Asm("pushnull") +
           Asm("equals") + Asm("not") + Asm("getlocal 6") + Asm("getproperty nextRegion") + Asm("pushnull") +
           Asm("equals") + Asm("not") + Asm("callpropvoid trace, 6") + Asm("inclocal_i 5") + "    regiontest" + l +
           ":\n" + Asm("getlocal 5") + Asm("getlocal " + l) + Asm("getproperty mirrorRegions") +
           Asm("getproperty length") + Asm("iflt regionloop" + l);
}

// A group mirrored by A holds "ab " and " ef" mirrored by B around an unmirrored "cd": the
// line has a region of A over each child and one of B over each of B's elements, A's and B's
// over the same text sharing one Rectangle; each element's atoms make one box, A's regions
// link in text order, and a mirror that is no region's finds none.
TEST_F(TextLineMirrors, AGroupAndItsChildrenGetRegionsOverTheirAtoms) {
    std::string ctor = FormatAndMirrors() + Asm("getlex \"__AS3__.vec\"::Vector") +
                       Asm("getlex \"kestrel.text.engine\"::ContentElement") + Asm("applytype 1") + Asm("construct 0") +
                       Asm("coerce_a") + Asm("setlocal 10");
    for (const auto& [text, mirror] : std::vector<std::pair<const char*, std::string>>{
             {"ab ", Asm("getlocal 8")}, {"cd", Asm("pushnull")}, {" ef", Asm("getlocal 8")}})
        ctor += Asm("getlocal 10") + PushTextElement(text, mirror) + Asm("callpropvoid push, 1");
    ctor += BlockAndFirstLine(Asm("findpropstrict \"kestrel.text.engine\"::GroupElement") + Asm("getlocal 10") +
                                  Asm("pushnull") + Asm("getlocal 7") +
                                  Asm("constructprop \"kestrel.text.engine\"::GroupElement, 3"),
                              1000);
    ctor += RegionTable(4);
    // The shared rectangle; the edges of atoms 0 and 2 ("ab "); the regions each mirror finds.
    ctor += Asm("findpropstrict trace") + Asm("getlocal 4") + Asm("getproperty mirrorRegions") + Asm("pushbyte 0") +
            Asm("getproperty MultinameL([PackageNamespace(\"\")])") + Asm("getproperty bounds") + Asm("getlocal 4") +
            Asm("getproperty mirrorRegions") + Asm("pushbyte 1") +
            Asm("getproperty MultinameL([PackageNamespace(\"\")])") + Asm("getproperty bounds") + Asm("strictequals") +
            Asm("getlocal 4") + Asm("pushbyte 0") + Asm("callproperty getAtomBounds, 1") + Asm("getproperty x") +
            Asm("getlocal 4") + Asm("pushbyte 2") + Asm("callproperty getAtomBounds, 1") + Asm("getproperty right") +
            Asm("getlocal 4") + Asm("getlocal 8") + Asm("callproperty getMirrorRegion, 1") +
            Asm("getproperty element") + Asm("getproperty rawText") + Asm("getlocal 4") + Asm("getlocal0") +
            Asm("callproperty getMirrorRegion, 1") + Asm("callpropvoid trace, 5");
    const std::vector<std::string> traces = PlayDocument(ctor);
    ASSERT_EQ(traces.size(), 6u) << testing::PrintToString(traces);
    // Widths checked against the atoms below; here who, what and the links.
    auto fields = [](const std::string& t) {
        std::istringstream in(t);
        std::vector<std::string> out;
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    const std::vector<std::vector<std::string>> expected = {{"A", "0", "false", "true"},
                                                            {"B", "0", "false", "false"},
                                                            {"A", "0", "true", "true"},
                                                            {"A", "0", "true", "false"},
                                                            {"B", "5", "false", "false"}};
    double previousRight = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::vector<std::string> f = fields(traces[i]);
        ASSERT_EQ(f.size(), 6u) << traces[i];
        EXPECT_EQ(f[0], expected[i][0]) << traces[i];
        EXPECT_EQ(f[1], expected[i][1]) << traces[i];
        EXPECT_EQ(f[4], expected[i][2]) << traces[i];
        EXPECT_EQ(f[5], expected[i][3]) << traces[i];
        const double x = std::stod(f[2]), w = std::stod(f[3]);
        EXPECT_GT(w, 0) << traces[i];
        // The children's boxes follow each other without a gap.
        if (expected[i][0] == "A") EXPECT_NEAR(x, previousRight, 1e-6) << traces[i];
        if (expected[i][0] == "A") previousRight = x + w;
    }
    const std::vector<std::string> last = fields(traces[5]);
    ASSERT_EQ(last.size(), 5u) << traces[5];
    EXPECT_EQ(last[0], "true");
    EXPECT_NEAR(std::stod(fields(traces[0])[2]), std::stod(last[1]), 1e-6);
    EXPECT_NEAR(std::stod(fields(traces[0])[2]) + std::stod(fields(traces[0])[3]), std::stod(last[2]), 1e-6);
    EXPECT_EQ(last[3], "ab");
    EXPECT_EQ(last[4], "null");
}

// A mirrored element over two lines gets a region on each, linked both ways; a line of a
// block without mirrors has none; once the first line is released its region's element
// throws IllegalOperationError 2160, and nobody may construct a region.
TEST_F(TextLineMirrors, RegionsLinkAcrossLinesAndOutliveNoRelease) {
    std::string ctor = FormatAndMirrors() +
                       BlockAndFirstLine(PushTextElement("alpha beta gamma delta", Asm("getlocal 7")), 110) +
                       Asm("getlocal3") + Asm("getlocal 4") + Asm("pushshort 110") +
                       Asm("callproperty createTextLine, 2") + Asm("coerce_a") + Asm("setlocal 9");
    ctor +=
        Asm("findpropstrict trace") + Asm("getlocal 4") + Asm("getproperty mirrorRegions") + Asm("getproperty length") +
        Asm("getlocal 9") + Asm("getproperty mirrorRegions") + Asm("getproperty length") + Asm("getlocal 4") +
        Asm("getproperty mirrorRegions") + Asm("pushbyte 0") + Asm("getproperty MultinameL([PackageNamespace(\"\")])") +
        Asm("getproperty nextRegion") + Asm("getlocal 9") + Asm("getproperty mirrorRegions") + Asm("pushbyte 0") +
        Asm("getproperty MultinameL([PackageNamespace(\"\")])") + Asm("strictequals") + Asm("getlocal 9") +
        Asm("getproperty mirrorRegions") + Asm("pushbyte 0") + Asm("getproperty MultinameL([PackageNamespace(\"\")])") +
        Asm("getproperty previousRegion") + Asm("getlocal 4") + Asm("getproperty mirrorRegions") + Asm("pushbyte 0") +
        Asm("getproperty MultinameL([PackageNamespace(\"\")])") + Asm("strictequals") + Asm("callpropvoid trace, 4");
    // The region of the first line, kept while its line goes.
    ctor += Asm("getlocal 4") + Asm("getproperty mirrorRegions") + Asm("pushbyte 0") +
            Asm("getproperty MultinameL([PackageNamespace(\"\")])") + Asm("coerce_a") + Asm("setlocal 6") +
            Asm("getlocal3") + Asm("getlocal 4") + Asm("getlocal 4") + Asm("callpropvoid releaseLines, 2");
    ctor += TryErrorId(1, Asm("getlocal 6") + Asm("getproperty element") + Asm("pop"));
    ctor += TryErrorId(2, Asm("findpropstrict \"kestrel.text.engine\"::TextLineMirrorRegion") +
                              Asm("constructprop \"kestrel.text.engine\"::TextLineMirrorRegion, 0") + Asm("pop"));
    // A block without mirrors.
    ctor += BlockAndFirstLine(PushTextElement("plain", Asm("pushnull")), 1000) + Asm("findpropstrict trace") +
            Asm("getlocal 4") + Asm("getproperty mirrorRegions") + Asm("getlocal 4") + Asm("getlocal 7") +
            Asm("callproperty getMirrorRegion, 1") + Asm("callpropvoid trace, 2");
    EXPECT_EQ(PlayDocument(ctor), (std::vector<std::string>{"1 1 true true", "2160", "2012", "null null"}));
}

// Members: a listener that traces "heard", the type of what it hears and whether the line
// made it (its related object is the line).
const std::string kHeard =
    "    var line\n" +
    TracingListener("heard", "heard",
                    "        getlocal1\n        getproperty type\n        getlocal1\n"
                    "        getproperty relatedObject\n        getlocal0\n        getproperty line\n"
                    "        strictequals\n",
                    2);

// Mouse events that reach the line go on to the mirror of the regions under them: a move into
// a region tells the mirror mouseMove and then the line's own mouseOver, more moves inside
// only mouseMove, a move out the line's mouseOut, a click over the region the click; a click
// elsewhere and the line's own mouseOver tell the mirror nothing. The line takes mouseMove
// for its hovering though only the mirror listens, and what the mirror hears.
TEST_F(TextLineMirrors, MouseEventsOverARegionReachItsMirror) {
    std::string ctor =
        FormatAndMirrors() +
        BlockAndFirstLine(
            Asm("findpropstrict \"kestrel.text.engine\"::GroupElement") + Asm("getlex \"__AS3__.vec\"::Vector") +
                Asm("getlex \"kestrel.text.engine\"::ContentElement") + Asm("applytype 1") + Asm("construct 0") +
                Asm("coerce_a") + Asm("setlocal 10") + Asm("getlocal 10") +
                PushTextElement("mirrored", Asm("getlocal 7")) + Asm("callpropvoid push, 1") + Asm("getlocal 10") +
                PushTextElement(" plain", Asm("pushnull")) + Asm("callpropvoid push, 1") + Asm("getlocal 10") +
                Asm("constructprop \"kestrel.text.engine\"::GroupElement, 1"),
            1000);
    ctor += Asm("getlocal0") + Asm("getlocal 4") + Asm("setproperty line");
    for (const char* type : {"mouseOver", "mouseOut", "mouseMove", "click"})
        ctor += Asm("getlocal 7") + Str(type) + Asm("getlocal0") + Asm("getproperty heard") +
                Asm("callpropvoid addEventListener, 2");
    ctor += Asm("findpropstrict trace") + Asm("getlocal 4") + Str("mouseMove") +
            Asm("callproperty hasEventListener, 1") + Asm("getlocal 4") + Str("click") +
            Asm("callproperty hasEventListener, 1") + Asm("getlocal 4") + Str("keyDown") +
            Asm("callproperty hasEventListener, 1") + Asm("callpropvoid trace, 3");
    // Points in the line's pixels: inside "mirrored", inside again, over " plain".
    auto send = [](const char* type, int x, int y) {
        return Asm("getlocal 4") + Asm("findpropstrict \"kestrel.events\"::MouseEvent") + Str(type) + Asm("pushtrue") +
               Asm("pushfalse") + Asm("pushshort " + std::to_string(x)) + Asm("pushbyte " + std::to_string(y)) +
               Asm("constructprop \"kestrel.events\"::MouseEvent, 5") + Asm("callpropvoid dispatchEvent, 1") +
               Asm("findpropstrict trace") + Str(("sent " + std::string(type)).c_str()) + Asm("callpropvoid trace, 1");
    };
    ctor += send("mouseMove", 5, -5) + send("mouseMove", 20, -5) + send("mouseOver", 20, -5) + send("click", 20, -5) +
            send("mouseMove", 100, -5) + send("click", 100, -5) + send("mouseMove", 5, -5) + send("rollOut", 5, -5);
    MovieSpec spec;
    spec.source = DocumentSource(ctor, kHeard);
    const std::vector<std::string> traces = Movie(BuildMovie(spec)).lines;
    EXPECT_EQ(traces, (std::vector<std::string>{
                          "true true false", "heard mouseMove false", "heard mouseOver true", "sent mouseMove",
                          "heard mouseMove false", "sent mouseMove", "sent mouseOver", "heard click false",
                          "sent click", "heard mouseOut true", "sent mouseMove", "sent click", "heard mouseMove false",
                          "heard mouseOver true", "sent mouseMove", "heard mouseOut true", "sent rollOut"}));
}

}  // namespace
