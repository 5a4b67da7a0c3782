#pragma once
// Frame capture: a movie played on a fixed clock (one frame per step, no timers), its frames
// drawn by the render walk into a memory canvas and written as PNG files.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace swfshot {

struct Options {
    std::string movie;
    std::string outDir;
    std::vector<int> frames; // numbered from 1; empty: every frame
    double scale = 1.0;
    bool help = false; // --help: the usage on standard output, nothing played
};

// Exit status of a usage error.
constexpr int kUsageStatus = 2;
// Largest canvas side written.
constexpr int32_t kMaxSide = 8192;
constexpr double kMaxScale = 16.0;

// The arguments after the program name. False with a message when they do not make sense.
bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error);

// A movie playing into a canvas at the stage size times a scale; its ActionScript 3 runs.
class FramePlayer {
public:
    FramePlayer();
    ~FramePlayer();
    FramePlayer(const FramePlayer&) = delete;
    FramePlayer& operator=(const FramePlayer&) = delete;

    // The whole movie, then its first frame placed. False with a message when the bytes are
    // not a playable movie or the picture would be too large.
    bool Load(const std::vector<uint8_t>& bytes, double scale, std::string* error);
    // What a movie that loaded is still reported with (one whose file ended early), or "".
    const std::string& Warning() const { return warning_; }
    int FrameCount() const;
    // The frame on show, from 1.
    int FrameNumber() const { return frameNumber_; }
    // One frame of every timeline. False when the movie stopped on corrupt data. The stage is
    // fitted into the canvas as the movie's scripts lay it out (scale mode and alignment).
    bool NextFrame();
    // Brings the canvas up to date: only what changed is repainted.
    void Render();
    // Repaints the whole canvas.
    void RenderAll();

    int32_t Width() const { return canvas_ ? canvas_->Width() : 0; }
    int32_t Height() const { return canvas_ ? canvas_->Height() : 0; }
    // The canvas's premultiplied pixels, one 32-bit word per pixel (blue in the low byte).
    uint32_t Pixel(int32_t x, int32_t y) const;
    std::vector<uint32_t> Pixels() const;
    // Straight RGBA bytes, row by row.
    std::vector<uint8_t> Rgba() const;

    DisplayList& List() { return scripts_.List(); }
    // The lines the movie's scripts wrote.
    const std::vector<std::string>& Trace() const { return trace_; }
    StageRenderer& Renderer() { return *renderer_; }
    ScriptPlayer& Movie() { return *movie_; }

private:
    // The camera follows the scale mode and alignment the scripts gave the stage.
    void FollowStageLayout();
    uint32_t layout_ = StageRenderer::kShowAll;
    std::vector<std::string> trace_;
    ScriptedDisplayList scripts_;
    DisplayList& list_;
    std::unique_ptr<ScriptPlayer> movie_;
    std::unique_ptr<CGBitmapCanvas> canvas_;
    std::unique_ptr<StageRenderer> renderer_;
    int frameNumber_ = 0;
    std::string warning_;
};

// 8-bit RGBA (or RGB, the alpha bytes dropped) rows into a PNG file.
bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, int32_t width, int32_t height,
              bool withAlpha, std::string* error);

// The whole program: 0 when every frame asked for was written, else 1 after a message on
// `err` (kUsageStatus for bad arguments).
int Run(const std::vector<std::string>& args, FILE* out, FILE* err);

} // namespace swfshot
