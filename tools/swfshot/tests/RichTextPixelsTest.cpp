// Rich text pasted into a script-made text field of an ActionScript 3 movie is drawn with the
// formats it carried: the red of its run shows where the field's text lies, and a field given
// the same characters as plain text draws none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "tools/swfshot/SwfShot.h"

using kestrel_api_test::BuildMovie;
using kestrel_api_test::DocumentSource;
using kestrel_api_test::MovieSpec;

namespace {

// A field 260 by 80 pixels at (x, 0) on the stage, in local 1, given `content`.
std::string Field(int x, const std::string& content)
{
    return "        findpropstrict \"kestrel.text\"::TextField\n        constructprop \"kestrel.text\"::TextField, 0\n"
           "        coerce_a\n        setlocal1\n"
           "        getlocal1\n        pushshort 260\n        setproperty width\n"
           "        getlocal1\n        pushshort 80\n        setproperty height\n"
           "        getlocal1\n        pushshort " + std::to_string(x) + "\n        setproperty x\n" + content +
           "        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n";
}

const char kRichRun[] = "<kestrelrichtext version='1'><textformat size='48' color='16711680' bold='true'>"
                        "(MMMM)</textformat></kestrelrichtext>";

// Pixels of x0..x1 by 0..80 that are plainly red.
int RedPixels(const swfshot::FramePlayer& p, int x0, int x1)
{
    int red = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t c = p.Pixel(x, y);
            if (((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60) ++red;
        }
    return red;
}

TEST(RichTextPixels, PastedRunsAreDrawnInTheirOwnColour)
{
    const std::string pasted = std::string("        getlocal1\n        pushbyte 0\n        pushbyte 0\n        pushstring \"") +
                               kRichRun + "\"\n        callpropvoid insertXMLText, 3\n";
    const std::string plain = "        getlocal1\n        pushstring \"MMMM\"\n        setproperty text\n";
    MovieSpec spec;
    spec.source = DocumentSource(Field(0, pasted) + Field(280, plain), "");
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(BuildMovie(spec), 1.0, &error)) << error;
    p.Render();
    // Four bold 48-pixel capitals hold well over a thousand pixels of solid colour.
    EXPECT_GT(RedPixels(p, 0, 260), 1000);
    EXPECT_EQ(RedPixels(p, 280, 540), 0);
}

}  // namespace
