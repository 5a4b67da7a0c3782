#pragma once
// The screenshot as the tool reads it: a bitmap element whose PNG bytes are base64 text in
// lines, written to a client sink (the tool's connection, or a text kept for a later tick).
#include "kestrel/debugger/profiler/PngWriter.h"
#include "kestrel/platform/host/CoreProfiler.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ProfilerImageStream : public PngImageSink {
public:
    explicit ProfilerImageStream(ProfilerClientSink* out) : out_(out) {}

    bool BeginImage(Canvas* canvas) override;
    bool WriteImageBytes(const uint8_t* bytes, size_t count) override;
    bool EndImage() override;

private:
    bool SendLine();

    ProfilerClientSink* out_;
    uint32_t bits_ = 0;
    int32_t count_ = 0;
    size_t length_ = 0;
    char line_[4096];
};

// A client sink that keeps what it is sent.
class ProfilerTextSink : public ProfilerClientSink {
public:
    bool Send(const char* bytes, size_t count) override {
        text.append(bytes, count);
        return true;
    }
    std::string text;
};
