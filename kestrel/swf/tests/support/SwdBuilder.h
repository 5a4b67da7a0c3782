#pragma once
// Builds the debug-information file of a test movie record by record: "FWD", the version,
// then script, line, breakpoint, debug-id and register records, all little-endian.
#include <cstdint>
#include <string>
#include <vector>

namespace swftest {

class SwdBuilder {
public:
    explicit SwdBuilder(uint8_t version = 6) : bytes_{'F', 'W', 'D', version} {}

    SwdBuilder& Script(uint32_t module, uint32_t flags, const std::string& name, const std::string& source) {
        return U32(0).U32(module).U32(flags).Str(name).Str(source);
    }
    // `offset`: where the line's code starts in the movie's file.
    SwdBuilder& Line(uint32_t module, uint32_t line, uint32_t offset) { return U32(1).U32(module).U32(line).U32(offset); }
    SwdBuilder& Breakpoint(uint16_t module, uint16_t line) { return U32(2).U32(uint32_t(line) << 16 | module); }
    SwdBuilder& DebugId(const std::vector<uint8_t>& id16) {
        U32(3);
        bytes_.insert(bytes_.end(), id16.begin(), id16.end());
        return *this;
    }
    struct Register {
        uint8_t number;
        std::string name;
    };
    SwdBuilder& Registers(uint32_t offset, const std::vector<Register>& registers) {
        U32(5).U32(offset);
        bytes_.push_back(uint8_t(registers.size()));
        for (const Register& r : registers) {
            bytes_.push_back(r.number);
            Str(r.name);
        }
        return *this;
    }
    SwdBuilder& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    SwdBuilder& Str(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace swftest
