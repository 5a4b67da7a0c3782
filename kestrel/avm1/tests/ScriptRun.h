#pragma once
// Running action bytes in a fresh interpreter and comparing what they trace, for tables of
// cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"

namespace avm1test {

using swftest::ActionAssembler;

struct Result {
    std::string out;
    bool ok;
};

inline Result RunBytes(const std::vector<uint8_t>& bytes, int version, int32_t timeoutMs = -1, int32_t recursion = 0)
{
    Result r;
    avm1::Interpreter in([&](const std::string& line) { r.out += line + "\n"; });
    in.SetLimits(recursion, timeoutMs);
    r.ok = in.RunBlock(bytes.data(), int32_t(bytes.size()), version, nullptr);
    return r;
}

inline std::string RunProgram(const ActionAssembler& a, int version = 10) { return RunBytes(a.Bytes(), version).out; }

struct Case {
    const char* name;
    int version;
    std::function<void(ActionAssembler&)> build;
    const char* expect;
};

inline void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        ActionAssembler a;
        c.build(a);
        EXPECT_EQ(RunProgram(a, c.version), c.expect) << c.name << " (version " << c.version << ")";
    }
}

// trace(a OP b) for two pushed values.
inline std::function<void(ActionAssembler&)> Binary(std::function<void(ActionAssembler&)> a, std::function<void(ActionAssembler&)> b,
                                             uint8_t op)
{
    return [=](ActionAssembler& x) {
        a(x);
        b(x);
        x.Op(op).Trace();
    };
}
inline auto I = [](int32_t v) { return [v](ActionAssembler& a) { a.Int(v); }; };
inline auto D = [](double v) { return [v](ActionAssembler& a) { a.Double(v); }; };
inline auto S = [](const char* v) { return [v](ActionAssembler& a) { a.Str(v); }; };
inline auto U = [](ActionAssembler& a) { a.Undefined(); };
inline auto N = [](ActionAssembler& a) { a.Null(); };
inline auto B = [](bool v) { return [v](ActionAssembler& a) { a.Bool(v); }; };

} // namespace avm1test
