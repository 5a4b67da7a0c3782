#pragma once
// Helpers of the VP6 tests: a scratch folder per case, running the independent decoder as a
// program, decoding a test stream through our decoder's interface as the video adapters do,
// and picture comparison.
#include <cstdint>
#include <string>
#include <vector>

#include "Vp6TestStreams.h"

namespace vp6test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a program with its arguments (no shell); its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// One decoded picture at display size: Y, U, V (and A) planes packed without strides.
struct DecodedFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v, a;
};

// Our decode of every frame, through the handle interface; a frame that fails leaves the
// status in `statuses` and an empty picture.
std::vector<DecodedFrame> DecodeWithOurs(const Stream& stream, std::vector<int>* statuses = nullptr);
// The independent decoder's pictures of an FLV file (yuv420p, or yuva420p with alpha).
std::vector<DecodedFrame> DecodeWithReference(const std::string& flv, int width, int height, bool alpha,
                                              std::string* error);

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Blocks of the VP6 decoder's memory not yet given back (all handles of the test process).
long Vp6LiveBlocks();
// The decoder's allocation after `after` more succeed fails (once); -1 lets all succeed.
void Vp6FailAllocation(long after);

}  // namespace vp6test
