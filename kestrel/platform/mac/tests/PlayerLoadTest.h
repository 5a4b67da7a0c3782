// A headless player over a scripted display list, with a scratch folder for the files its
// movies load and the trace output collected: the fixture of the tests of loads.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/player/HeadlessPlayer.h"
#include "kestrel/player/PlatformGlobals.h"

namespace kestrel_test {

class PlayerLoadTest : public ::testing::Test {
protected:
    PlayerLoadTest()
        : scripts_([this](const std::string& line) { traces.push_back(line); }),
          player_(&globals_, scripts_.Collector()),
          file_(&scripts_.List(), &player_) {
        player_.SetDisplayHost(&scripts_.List());
        scripts_.LinkLoads(player_);
    }
    ~PlayerLoadTest() override { player_.Shutdown(); }

    // The file in the scratch folder, as a file URL.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return "file://" + folder_ / name;
    }

    kestrel::testing::ScratchFolder folder_;
    std::vector<std::string> traces;
    ScriptedDisplayList scripts_;
    PlatformGlobals globals_;
    HeadlessPlayer player_;
    MovieFile file_;
};

}  // namespace kestrel_test
