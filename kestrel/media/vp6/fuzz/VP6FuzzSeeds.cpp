// Writes the VP6 fuzz target's seeds into the folder given: every test recipe's stream in the
// target's input form (with and without probing, with alpha where the recipe has it), and a
// stream whose vector leaves the window at the top-left macroblock with the loop filter on.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/media/tests/Vp6TestStreams.h"

using namespace vp6test;

namespace {

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

std::vector<uint8_t> Seed(const Stream& s, uint8_t mode) {
    std::vector<uint8_t> out = {mode};
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const std::vector<uint8_t> payload = TagPayload(s, i);
        out.push_back(static_cast<uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<uint8_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int n = 0;
    for (const Recipe& r : Recipes()) {
        Recipe small = r;
        small.frames = r.frames < 5 ? r.frames : 5;
        const Stream s = MakeStream(small);
        const uint8_t alpha = s.alpha ? 1 : 0;
        for (uint8_t mode : {static_cast<uint8_t>(alpha | 2), static_cast<uint8_t>(alpha | 2 | 4 | 16), alpha}) {
            if (Seed(s, mode).size() > 65536) continue;
            Write(folder + "/seed" + std::to_string(n++), Seed(s, mode));
        }
    }
    Write(folder + "/seed" + std::to_string(n++), Seed(WindowEdgeStream(), 2));
    return 0;
}
