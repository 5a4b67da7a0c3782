// ActionScript 3 movies for the tests: one script block assembled from text, the document
// class linked to the main timeline, and empty frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/abcasm/AsmError.h"
#include "tools/abcasm/Assembler.h"

namespace kestrel_api_test {

constexpr uint16_t kDoABC2 = 82;
constexpr uint16_t kSymbolClass = 76;
constexpr uint16_t kSceneAndFrameLabelData = 86;
constexpr uint16_t kScriptLimits = 65;
constexpr uint32_t kActionScript3 = 0x08;

inline std::vector<uint8_t> Assemble(const std::string& source)
{
    try {
        return abcasm::assemble("movie.abs", source).block.bytes();
    } catch (const abcasm::AsmError& e) {
        ADD_FAILURE() << e.what() << "\n" << source;
        return {};
    }
}

inline void AppendString(std::vector<uint8_t>& out, const std::string& s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// A script block assembled from `source`, its scripts run at once.
inline void AddScriptBlock(swftest::SwfBuilder& b, const std::string& source)
{
    std::vector<uint8_t> abc = {0, 0, 0, 0}; // flags: run at once
    AppendString(abc, "movie");
    std::vector<uint8_t> block = Assemble(source);
    abc.insert(abc.end(), block.begin(), block.end());
    b.Tag(kDoABC2, abc);
}

// A symbol-class tag linking each character (0: the main timeline) to its class.
inline void AddSymbolClasses(swftest::SwfBuilder& b, const std::vector<std::pair<uint16_t, std::string>>& links)
{
    std::vector<uint8_t> body = {uint8_t(links.size()), uint8_t(links.size() >> 8)};
    for (const auto& [id, name] : links) {
        body.push_back(uint8_t(id));
        body.push_back(uint8_t(id >> 8));
        AppendString(body, name);
    }
    b.Tag(kSymbolClass, body);
}

// A movie of `frames` frames: the block and the document class link in frame 1.
struct MovieSpec {
    std::string source;
    int frames = 1;
    uint8_t version = 43; // the newest content: every compatibility fix on
    std::string mainClass = "Main";
    int timeoutSeconds = 0; // a ScriptLimits tag when set (or when recursionLimit is)
    int recursionLimit = 0; // the tag's recursion depth; 255 when only the timeout is set
    // A character that the document class is linked to as well, of this tag code: 0 none.
    uint16_t linkedTag = 0;
    // Frame labels by frame index ("" for none).
    std::vector<std::string> labels;
    // The body of a scene and frame-label data tag, before the script block (none when empty).
    std::vector<uint8_t> sceneData;
    // More tags of the first frame (definitions and placements), after the script block.
    std::function<void(swftest::SwfBuilder&)> firstFrame;
    // Empty frames ahead of the one with the script block (which `frames` counts from).
    int framesBeforeScript = 0;
    // The file attributes' flags (0x01 asks a local movie's sandbox for the network).
    uint32_t fileAttributes = kActionScript3;
    // Tags right after the file attributes (the movie's header tags).
    std::function<void(swftest::SwfBuilder&)> header;
    // The stage in twips.
    swftest::Rect stage = {0, 11000, 0, 8000};
    // Frames per second, in 8.8 fixed point.
    uint16_t rate88 = 24 << 8;
};

inline std::vector<uint8_t> BuildMovie(const MovieSpec& spec)
{
    swftest::SwfBuilder b(spec.version, spec.stage, spec.rate88);
    b.FileAttributes(spec.fileAttributes);
    if (spec.header)
        spec.header(b);
    if (spec.timeoutSeconds || spec.recursionLimit) {
        const int depth = spec.recursionLimit ? spec.recursionLimit : 0xFF;
        b.Tag(kScriptLimits, {uint8_t(depth & 0xFF), uint8_t(depth >> 8), uint8_t(spec.timeoutSeconds), 0x00});
    }
    if (spec.linkedTag)
        b.Tag(spec.linkedTag, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03});
    if (!spec.sceneData.empty())
        b.Tag(kSceneAndFrameLabelData, spec.sceneData);
    for (int i = 0; i < spec.framesBeforeScript; ++i) b.ShowFrame();
    AddScriptBlock(b, spec.source);
    std::vector<std::pair<uint16_t, std::string>> links;
    if (spec.linkedTag)
        links.push_back({5, "Main"});
    if (!spec.mainClass.empty())
        links.push_back({0, spec.mainClass});
    AddSymbolClasses(b, links);
    if (spec.firstFrame)
        spec.firstFrame(b);
    for (int i = 0; i < spec.frames; ++i) {
        if (size_t(i) < spec.labels.size() && !spec.labels[size_t(i)].empty())
            b.FrameLabel(spec.labels[size_t(i)]);
        b.ShowFrame();
    }
    b.End();
    return b.Build();
}

} // namespace kestrel_api_test
