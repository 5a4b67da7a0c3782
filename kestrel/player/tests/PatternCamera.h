#pragma once
// A camera for the tests of a player's camera use: a device of one mode whose pictures are a
// fine pattern that compression cannot keep exactly, taken when the case says, on a clock the
// case moves; and a Video node to show it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/camera/PlatformCamera.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/swf/CharacterDef.h"

namespace camtest {

constexpr int32_t kPictureWidth = 64, kPictureHeight = 48;
constexpr uint64_t kStartMs = 5000;

class PatternCamera final : public PlatformCamera {
public:
    PatternCamera()
    {
        core.SetClock([this] { return now; });
        core.InitDefaults(this);
        core.SetMode(kPictureWidth, kPictureHeight, 15, true);
    }
    ~PatternCamera() override { core.StopCapture(false); }
    std::optional<std::string> GetName() override { return std::string("Pattern"); }
    void StartCapture() override {}
    // Each stop of the capture, whether it was for a change of mode.
    void StopCapture(bool modeChange) override { stops.push_back(modeChange); }
    void RegisterMode(const CaptureMode& request) override
    {
        if (request.width == kPictureWidth && !core.HasModes()) {
            CaptureMode m;
            m.width = kPictureWidth;
            m.height = kPictureHeight;
            m.fps = 15;
            core.AddMode(m);
        }
    }
    void Yield() override {}
    CaptureMode SetCaptureFormat(const CaptureMode& mode, int32_t, int32_t) override { return mode; }
    void CopyFrame(uint8_t* buffer) override { std::memcpy(buffer, Picture().data(), Picture().size()); }
    CoreCamera* Core() override { return &core; }

    static const std::vector<uint8_t>& Picture()
    {
        static const std::vector<uint8_t> picture = [] {
            std::vector<uint8_t> p(size_t(kPictureWidth) * kPictureHeight * 3);
            for (size_t i = 0; i < p.size(); ++i)
                p[i] = uint8_t((i * 37 + (i / 3) * (i / 5)) & 0xFF);
            return p;
        }();
        return picture;
    }
    // The next picture is taken.
    void Deliver()
    {
        now += 1000;
        ASSERT_TRUE(core.OnFrameArrived());
    }

    uint64_t now = kStartMs;
    std::vector<bool> stops;
    CoreCamera core{"0"};
};

struct LoopbackNode {
    CharacterDef character;
    SObject node;
    LoopbackNode()
    {
        character.type = kCharVideo;
        node.kind = kCharVideo;
        node.character = &character;
    }
    std::vector<uint8_t> Pixels() const
    {
        const PixelBuffer* bmp = node.Aux().videoFrame;
        if (!bmp || !bmp->GetBits())
            return {};
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < bmp->Height(); ++y)
            out.insert(out.end(), bmp->GetBits() + size_t(y) * size_t(bmp->RowBytes()),
                       bmp->GetBits() + size_t(y) * size_t(bmp->RowBytes()) + size_t(bmp->Width()) * 4);
        return out;
    }
};

}  // namespace camtest
