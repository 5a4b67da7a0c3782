// The administrator's "DisableDeviceFontEnumeration" keeps the desktop's fonts from the
// scripts of both languages: Font.enumerateFonts(true) and TextField.getFontList.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/text/render/DeviceFace.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace {

class FontEnumeration : public LoadingPlayer {
protected:
    // A fatal failure here keeps the test body from running, so a machine without fonts fails
    // instead of passing with a count of 0.
    void SetUp() override {
        // Without desktop fonts there is nothing to hide.
        ASSERT_FALSE(DeviceFace::ListFamilies().empty());
        globals_.ApplySetting("DisableDeviceFontEnumeration", "true");
    }
};

TEST_F(FontEnumeration, Script3ListsNoDesktopFont) {
    kestrel_api_test::MovieSpec spec;
    // The trace call's receiver stays at the bottom of the stack while enumerateFonts(true)
    // returns its array, whose length becomes the one argument. With false, device fonts would be
    // left out whatever the setting.
    spec.source = kestrel_api_test::DocumentSource(
        "        findpropstrict trace\n        getlex \"kestrel.text\"::Font\n        pushtrue\n"
        "        callproperty enumerateFonts, 1\n        getproperty length\n        callpropvoid trace, 1\n",
        "", "", "\"kestrel.display\"::Sprite");
    Play(kestrel_api_test::BuildMovie(spec));
    EXPECT_EQ(traces, std::vector<std::string>{"0"});
}

TEST_F(FontEnumeration, Script2ListsNoDesktopFont) {
    swftest::ActionAssembler a;
    // Int(0) is the argument count, pushed before the object and the method name. "length" is
    // pushed after the call, so the member read applies to the returned list.
    a.Int(0).GetVar("TextField").Str("getFontList").Op(avm1::kActionCallMethod).Str("length");
    a.Op(avm1::kActionGetMember).Trace();
    Play(Parent(a));
    EXPECT_EQ(traces, std::vector<std::string>{"0"});
}

}  // namespace
