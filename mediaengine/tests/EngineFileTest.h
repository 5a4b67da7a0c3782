#pragma once
// The fixture of the container tests: the engine for the case, and a scratch
// folder for the files ffmpeg writes.
#include <gtest/gtest.h>

#include <string>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/ScratchDir.h"

class EngineFileTest : public ::testing::Test {
protected:
    void SetUp() override { engine = Engine::Get(); }
    void TearDown() override {
        engine->Release();
        Kernel::Release();
    }
    // The path of a file ffmpeg writes with the arguments (output options last).
    std::string MakeFile(const std::string& name, const std::string& args) {
        const std::string f = dir.File(name);
        EXPECT_TRUE(Ffmpeg(args + " '" + f + "'")) << args;
        return f;
    }
    IEngine* engine = nullptr;
    ScratchDir dir;
};
