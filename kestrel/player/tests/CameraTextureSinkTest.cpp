// A node that feeds a video texture starts the camera over as it joins: the capture stops and
// the next service pass starts it again, so the texture's first picture is a fresh one. A
// plain node joins a running capture.
#include <gtest/gtest.h>

#include "core/tests/CoreHeapFixture.h"

#include <vector>

#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/tests/PatternCamera.h"

namespace {

using camtest::LoopbackNode;
using camtest::PatternCamera;

class CameraTextureSink : public CoreHeapFixture {};

}  // namespace

TEST_F(CameraTextureSink, ATextureNodeRestartsTheCaptureAPlainNodeJoinsIt)
{
    struct Case {
        const char* name;
        bool texture;
        std::vector<bool> stops;  // the capture's stops as the node joins (mode change or not)
    } const cases[] = {
        {"a Video's node", false, {}},
        {"a video texture's node", true, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatternCamera cam;
        CameraInstance::Hooks hooks;
        hooks.clock = [&cam] { return cam.now; };
        CameraInstance instance(&cam.core, hooks);
        LoopbackNode shown, joining;
        if (c.texture)
            joining.character.video.flags = CharacterDef::Video::kTextureTarget;
        instance.AddVideoSink(&shown.node);
        bool changed = false, on = false;
        instance.Service(&changed, &on);
        ASSERT_TRUE(cam.core.Capturing());

        instance.AddVideoSink(&joining.node);
        EXPECT_EQ(cam.stops, c.stops);
        EXPECT_EQ(cam.core.Capturing(), !c.texture);
        EXPECT_TRUE(instance.Shows(&joining.node));

        // The next pass has the camera running again, and both nodes take its picture.
        instance.Service(&changed, &on);
        EXPECT_TRUE(cam.core.Capturing());
        cam.Deliver();
        EXPECT_TRUE(instance.Service(&changed, &on));
        EXPECT_FALSE(shown.Pixels().empty());
        EXPECT_FALSE(joining.Pixels().empty());
        instance.RemoveVideoSink(&joining.node);
        instance.RemoveVideoSink(&shown.node);
    }
}
