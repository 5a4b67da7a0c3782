#pragma once
// The tokenizer of the profiling tool's commands: empty XML elements, <name attr="value"/>,
// arriving in any pieces. Bytes that break the grammar abandon the command; nothing is read
// past the fixed buffer.
#include <cstddef>
#include <cstdint>

struct ProfilerCommand {
    static constexpr int32_t kMaxAttributes = 15;
    const char* name = "";
    const char* attributeNames[kMaxAttributes + 1] = {};
    const char* attributeValues[kMaxAttributes + 1] = {};
    int32_t attributeCount = 0;
};

class ProfilerCommandParser {
public:
    static constexpr size_t kBufferSize = 1024;

    ProfilerCommandParser() { Reset(); }
    // Feeds bytes; `complete` is called with each whole command, in order.
    template <typename Complete>
    void Feed(const char* bytes, size_t count, Complete complete) {
        for (size_t i = 0; i < count; ++i)
            if (Step(static_cast<unsigned char>(bytes[i]))) {
                complete(command_);
                Reset();
            }
    }
    void Reset();

private:
    // True when the byte completed a command.
    bool Step(unsigned char byte);
    bool Store(char byte);

    char text_[kBufferSize];
    size_t cursor_ = 0;
    int32_t state_ = 0;
    ProfilerCommand command_;
};
