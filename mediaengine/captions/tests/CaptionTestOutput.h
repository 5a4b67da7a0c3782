#pragma once
// A caption output for the tests: a video of a given size, the frame it was handed, and the
// frame drawn over a black video picture.
#include <cstdint>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/kernel/Kernel.h"

namespace captiontest {

class FrameOutput : public CaptionOutput {
public:
    FrameOutput(int32_t width, int32_t height) : width_(width), height_(height) {}

    void GetVideoRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) override {
        *x = 0;
        *y = 0;
        *width = width_;
        *height = height_;
    }
    bool ShowCaptionFrame(CaptionFrame* frame) override {
        std::lock_guard<std::mutex> l(lock_);
        shown_ = frame;
        ++shows_;
        return true;
    }
    bool HasCaptionFrame() override {
        std::lock_guard<std::mutex> l(lock_);
        return shown_ != nullptr;
    }
    void InvalidateRegion(const DirtyRegion& region) override {
        std::lock_guard<std::mutex> l(lock_);
        invalidated_ = region;
    }

    // The video as shown: black, with the caption frame drawn over it.
    std::vector<uint32_t> Picture() {
        std::lock_guard<std::mutex> l(lock_);
        std::vector<uint32_t> pixels(size_t(width_) * size_t(height_), 0xFF000000u);
        if (shown_) {
            VideoFrameBuffer target;
            target.pixels = reinterpret_cast<uint8_t*>(pixels.data());
            target.stride = width_ * 4;
            target.width = width_;
            target.height = height_;
            target.copyMode = 0;  // only what the captions drew
            shown_->DrawInto(target);
        }
        return pixels;
    }
    bool Showing() {
        std::lock_guard<std::mutex> l(lock_);
        return shown_ != nullptr;
    }
    DirtyRegion Invalidated() {
        std::lock_guard<std::mutex> l(lock_);
        return invalidated_;
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    int32_t width_, height_;
    std::mutex lock_;
    CaptionFrame* shown_ = nullptr;
    int shows_ = 0;
    DirtyRegion invalidated_;
};

// A case with one caption component made through the engine.
class CaptionComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = Engine::Get();
        RegisterClosedCaptions();
        cc = dynamic_cast<ClosedCaptions*>(engine->CreateComponent(kClosedCaptions));
        ASSERT_NE(cc, nullptr);
    }
    void TearDown() override {
        engine->DestroyComponent(cc);
        engine->Release();
        Kernel::Release();
    }

    IEngine* engine = nullptr;
    ClosedCaptions* cc = nullptr;
};

}  // namespace captiontest
