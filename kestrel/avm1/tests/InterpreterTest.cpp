#include <gtest/gtest.h>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"

namespace {

using swftest::ActionAssembler;

std::string RunProgram(const ActionAssembler& a, int version = 10)
{
    std::string out;
    avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
    std::vector<uint8_t> bytes = a.Bytes();
    in.RunBlock(bytes.data(), int32_t(bytes.size()), version, nullptr);
    return out;
}

TEST(InterpreterTest, Smoke)
{
    ActionAssembler a;
    a.Int(2).Int(3).Op(0x47).Trace();
    EXPECT_EQ(RunProgram(a), "5\n");
}

} // namespace
