// The AGAL checks: a table of programs, each with the error id (0: valid) and the message it
// must give, then the analysis and the linkage of program pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/stage3d/agal/AgalValidator.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"

using namespace kestrel_stage3d;
using namespace agaltest;

namespace {

// What one validation gave. Without an error the id is 0 and the message is empty, which lets
// valid and invalid programs share one table.
struct Outcome {
    int32_t id = 0;
    std::string message;
};

// Runs the validator with a sink of its own, so that no error carries over from one program to the
// next.
Outcome Validate(const std::vector<uint8_t>& code, uint32_t level, const char* name = nullptr)
{
    AgalErrorSink sink(nullptr, true);
    // Without a given name the word for the messages follows byte 6, the program type: 1 gives
    // "fragment", everything else "vertex". The size test keeps the empty program from being read
    // past its end, and it too is called "vertex".
    const char* programName = name ? name : (code.size() > 6 && code[6] == 1 ? "fragment" : "vertex");
    const bool valid = ValidateAgalProgram(code.data(), code.size(), level, &sink, programName);
    // Checks on every call that the returned result and the sink agree, both when a program passes
    // and when it fails.
    EXPECT_EQ(valid, !sink.HasError());
    return {sink.HasError() ? sink.ErrorId() : 0, sink.HasError() ? sink.Message() : std::string()};
}

// Overwrites the four version bytes after the leading magic byte, lowest byte first. The code is
// taken by value, so the caller's program keeps its version; it must hold at least five bytes.
std::vector<uint8_t> WithVersion(std::vector<uint8_t> code, uint32_t version)
{
    for (int i = 0; i < 4; ++i)
        code[1 + i] = uint8_t(version >> (8 * i));
    return code;
}

// A vertex program whose output is written, then one more token.
Program VertexWith(uint32_t opcode, uint32_t d, uint64_t s1, uint64_t s2 = 0, uint32_t version = 1)
{
    // The leading mov makes the token under test number 2, as the expected messages say. It writes
    // no temporary, so any vt register the second token reads is an unwritten one. Returning the
    // program lets a case chain further tokens.
    Program p(0, version);
    p.Op(0, Dst(op, 0), Src(va, 0)).Op(opcode, d, s1, s2);
    return p;
}
// Here the leading mov fills all of vt0, so the token under test may read any of its components.
// The colour output is left untouched, so a case that writes it makes the first write.
Program FragmentWith(uint32_t opcode, uint32_t d, uint64_t s1, uint64_t s2 = 0, uint32_t version = 1)
{
    Program p(1, version);
    p.Op(0, Dst(vt, 0), Src(v, 0)).Op(opcode, d, s1, s2);
    return p;
}

}  // namespace

// Builds the longer programs first, then runs them all through one table together with the
// one-line cases.
TEST(AgalValidator, ProgramsGiveTheirErrors)
{
    const std::vector<uint8_t> pass = PassThroughVertex().bytes;
    // The header is 7 bytes and a token 24, so 31 bytes is the shortest program that passes. This
    // one is a byte short of it.
    std::vector<uint8_t> thirty(pass.begin(), pass.begin() + 30);
    std::vector<uint8_t> oneToken(pass.begin(), pass.begin() + 31);
    std::vector<uint8_t> trailing = PassThroughVertex().bytes;
    // Five bytes of 0xFF are less than a token. Were they read as the start of one, the opcode
    // would be out of range; the case expects no error.
    trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> badMagic = PassThroughVertex().bytes;
    badMagic[0] = 0xA2;
    // Byte 5 marks the program type that follows it, and has an error id apart from the one for a
    // bad type value in byte 6.
    std::vector<uint8_t> badIdentifier = PassThroughVertex().bytes;
    badIdentifier[5] = 0;
    std::vector<uint8_t> badType = PassThroughVertex().bytes;
    badType[6] = 2;
    // One mov to the output and 200 to vt0 make 201 tokens, one above the limit.
    Program tooManyTokens(0);
    tooManyTokens.Op(0, Dst(op, 0), Src(va, 0));
    for (int i = 1; i < 201; ++i)
        tooManyTokens.Op(0, Dst(vt, 0), Src(va, 0));
    // The same program with one token less, exactly at the limit, which must pass.
    Program tokenLimitPasses(0);
    tokenLimitPasses.Op(0, Dst(op, 0), Src(va, 0));
    for (int i = 1; i < 200; ++i)
        tokenLimitPasses.Op(0, Dst(vt, 0), Src(va, 0));
    // Breaks two rules at once: it has 201 tokens, and the last reads vt5, which nothing has
    // written. The expected id is 3647 and not 3629, which fixes the order of the checks.
    Program overLimitBadToken = tokenLimitPasses;
    overLimitBadToken.Op(0, Dst(vt, 0), Src(vt, 5));  // the 201st token's own fault comes first
    // Both tokens use sampler 0 and differ in the flags field alone, 4 against 0. That difference
    // is allowed.
    Program twoTex(1);
    twoTex.Op(40, Dst(vt, 0), Src(v, 0), Sampler(0, 0, 4)).Op(40, Dst(vt, 1), Src(v, 0), Sampler(0));
    twoTex.Op(0, Dst(op, 0), Src(vt, 0));
    // Again one sampler used twice, but with filter 1 and then filter 0. Here the two states
    // conflict and the second tex is refused.
    Program twoTexFilters(1);
    twoTexFilters.Op(40, Dst(vt, 0), Src(v, 0), Sampler(0, 0, 0, 0, 0, 1));
    twoTexFilters.Op(40, Dst(vt, 1), Src(v, 0), Sampler(0, 0, 0, 0, 0, 0));
    // The conditional programs below use version 2 and run at level 3 in the table. Opcode 28 is
    // ife, 32 is els and 33 is eif; the ife compares vt0.x with vt0.y, so that its two sources
    // differ.
    Program ifElse(0, 2);  // vt1 written in both branches counts after eif
    ifElse.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55));
    ifElse.Op(0, Dst(vt, 1), Src(va, 1)).Op(32).Op(0, Dst(vt, 1), Src(va, 2)).Op(33).Op(0, Dst(op, 0), Src(vt, 1));
    // vt1 is written in the first branch and read in the second. The branches exclude each other,
    // so the read must count as one of an unwritten register.
    Program readInElse(0, 2);
    readInElse.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55));
    readInElse.Op(0, Dst(vt, 1), Src(va, 1)).Op(32).Op(0, Dst(op, 0), Src(vt, 1));
    // There is no else branch, so vt1 may have been skipped by the time it is read after the eif,
    // and the read fails.
    Program ifOnly(0, 2);
    ifOnly.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55));
    ifOnly.Op(0, Dst(vt, 1), Src(va, 1)).Op(33).Op(0, Dst(op, 0), Src(vt, 1));
    // The eif directly follows the ife, leaving an empty branch, which is an error of its own.
    Program emptyIf(0, 2);
    emptyIf.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55)).Op(33);
    // The first branch holds a token here, so the empty else is the one thing wrong.
    Program emptyElse(0, 2);
    emptyElse.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55));
    emptyElse.Op(0, Dst(vt, 1), Src(va, 1)).Op(32).Op(33);
    // A token follows the ife, so the block is not empty and the missing eif is what must be
    // reported at the end of the program.
    Program open(0, 2);
    open.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55)).Op(0, Dst(vt, 1), Src(va, 1));
    // Five conditionals are opened one inside another and none is closed. The expected id is the
    // one for nesting, not for an open block, so the depth must be caught while the tokens are
    // being read.
    Program deep(0, 2);
    deep.Op(0, Dst(vt, 0), Src(va, 0));
    for (int i = 0; i < 5; ++i)
        deep.Op(29, 0, Src(vt, 0, 0), Src(vt, 0, 0x55));
    // A token stands between the two els, so the second one is refused for being a second els and
    // not because a branch is empty. An els outside any conditional gives the same id.
    Program twoElse(0, 2);
    twoElse.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55)).Op(0, Dst(vt, 1), Src(va, 1));
    twoElse.Op(32).Op(0, Dst(vt, 1), Src(va, 1)).Op(32);
    // Writing the vertex output inside a conditional is refused, unlike the temporaries written
    // there by the programs above.
    Program outputInIf(0, 2);
    outputInIf.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55)).Op(0, Dst(op, 0), Src(va, 1));
    // Each write is valid alone and covers all four components; the second is refused because
    // colour output 0 has already been written.
    Program colourTwice(1);
    colourTwice.Op(0, Dst(op, 0), Src(v, 0)).Op(0, Dst(op, 0), Src(v, 0));
    // The coordinate comes from vt0, a temporary the program computed, and that is what makes this
    // tex inside a conditional an error.
    Program texInIf(1, 2);
    texInIf.Op(0, Dst(vt, 0), Src(v, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55));
    texInIf.Op(40, Dst(vt, 1), Src(vt, 0), Sampler(0));
    // Opcode 26 is ddx. It is allowed at this version and level, so its place inside the
    // conditional is the cause of the error.
    Program ddxInIf(1, 2);
    ddxInIf.Op(0, Dst(vt, 0), Src(v, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55)).Op(26, Dst(vt, 1), Src(vt, 0));
    // A lone eif or els, as the first token, with no conditional open.
    Program eifFirst(0, 2);
    eifFirst.Op(33);
    Program elsFirst(0, 2);
    elsFirst.Op(32);
    // One program used at two levels: register 7 is too high at level 0 and accepted at level 1.
    Program tempSeven(0);
    tempSeven.Op(0, Dst(vt, 7), Src(va, 0));

    // Each case should break the one rule it is named for, since just the first error is compared.
    // Some sit right at a boundary: m44 from vc125 reads vc125 to vc128, one past the baseline's
    // last constant, 127. After a write to .xy, the swizzle .xyzz fails because it reads z, while
    // .xyyx passes.
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        // The profile, from 0 to 4: baselineConstrained, baseline, standardConstrained, standard
        // and standardExtended. A case for a later AGAL version needs a level that allows that
        // version, or it fails with 3725 first.
        uint32_t level;
        int32_t id;
        const char* message;  // null: not compared
    } cases[] = {
        {"valid vertex", PassThroughVertex().bytes, 1, 0, nullptr},
        {"valid fragment", TexturedFragment().bytes, 1, 0, nullptr},
        {"30 bytes", thirty, 1, 3615, "AGAL validation failed: Program size below minimum length for vertex program."},
        {"31 bytes: one token", oneToken, 1, 0, nullptr},
        {"trailing bytes ignored", trailing, 1, 0, nullptr},
        {"empty", {}, 1, 3615, nullptr},
        {"bad magic", badMagic, 1, 3616, nullptr},
        {"version 4", WithVersion(PassThroughVertex().bytes, 4), 4, 3617,
         "AGAL validation failed: Bad AGAL version for vertex program. Current version is 3."},
        {"version 0 passes", WithVersion(PassThroughVertex().bytes, 0), 1, 0, nullptr},
        {"type identifier", badIdentifier, 1, 3618, nullptr},
        {"shader type 2", badType, 1, 3619, nullptr},
        {"version 2 under baseline", PassThroughVertex(2).bytes, 1, 3725,
         "The requested AGAL version (2) is not valid under the Context3D profile. For example AGAL version 2 requires "
         "standard profile."},
        {"version 3 under standard", PassThroughVertex(3).bytes, 3, 3725, nullptr},
        {"version 3 under standardExtended", PassThroughVertex(3).bytes, 4, 0, nullptr},
        {"opcode 46", VertexWith(46, Dst(vt, 0), Src(va, 0)).bytes, 1, 3620,
         "AGAL validation failed: Invalid opcode, value out of range: 46 at token 2 of vertex program."},
        {"ted", FragmentWith(38, 0, 0).bytes, 1, 3621,
         "AGAL validation failed: Invalid opcode, ted is not implemented in this version at token 2 of fragment "
         "program."},
        {"sgn", VertexWith(43, 0, Src(va, 0)).bytes, 1, 3621, nullptr},
        {"tex in a vertex program", VertexWith(40, Dst(vt, 0), Src(va, 0), Sampler(0)).bytes, 1, 3622,
         "AGAL validation failed: Opcode tex only allowed in fragment programs at token 2 of vertex program."},
        {"ddx under AGAL 1", FragmentWith(26, Dst(vt, 1), Src(vt, 0)).bytes, 1, 3726, nullptr},
        {"unused source not zero", VertexWith(0, Dst(vt, 0), Src(va, 0), Src(va, 1)).bytes, 1, 3636,
         "AGAL validation failed: Unused operand is not set to zero for source operand 2 at token 2 of vertex "
         "program."},
        {"sampler in a vertex program", VertexWith(0, Dst(vt, 0), Sampler(0)).bytes, 1, 3637, nullptr},
        {"sampler as first operand", FragmentWith(0, Dst(vt, 1), Sampler(0)).bytes, 1, 3638, nullptr},
        {"sampler 8 under baseline", FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(8)).bytes, 1, 3656, nullptr},
        {"sampler dimension 2", FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(0, 2)).bytes, 1, 3664,
         "AGAL validation failed: Unknown sampler dimension 2 for source operand 2 at token 2 of fragment program."},
        {"cube with repeat", FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(0, 1, 0, 1)).bytes, 1, 3662, nullptr},
        {"filter 6", FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(0, 0, 0, 0, 0, 6)).bytes, 1, 3665, nullptr},
        {"mipmap 3", FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(0, 0, 0, 0, 3)).bytes, 1, 3666, nullptr},
        {"wrap 4", FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(0, 0, 0, 4)).bytes, 1, 3667, nullptr},
        {"special flag 1", FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(0, 0, 1)).bytes, 1, 3668, nullptr},
        {"tex without a sampler", FragmentWith(40, Dst(vt, 1), Src(v, 0), Src(vc, 0)).bytes, 1, 3693, nullptr},
        {"reserved source bits", VertexWith(0, Dst(vt, 0), Src(va, 0) | uint64_t(1) << 60).bytes, 1, 3654, nullptr},
        {"source type 17", VertexWith(0, Dst(vt, 0), Src(17, 0)).bytes, 1, 3654, nullptr},
        {"indirect in a fragment program", FragmentWith(0, Dst(vt, 1), Indirect(vt, 0, 0)).bytes, 1, 3639, nullptr},
        {"indirect into attributes", VertexWith(0, Dst(vt, 0), Indirect(va, 0, 0) & ~(uint64_t(0xFF) << 32)).bytes, 1,
         3640, nullptr},
        {"indirect source of tex", FragmentWith(40, Dst(vt, 1), Indirect(va, 0, 0), Sampler(0)).bytes, 1, 3639,
         nullptr},
        {"indirect through a varying", VertexWith(0, Dst(vt, 0), Indirect(v, 0, 0)).bytes, 1, 3642, nullptr},
        {"indirect through an unwritten temporary", VertexWith(0, Dst(vt, 0), Indirect(vt, 3, 0)).bytes, 1, 3647,
         nullptr},
        {"indirect through an attribute", VertexWith(0, Dst(vt, 0), Indirect(va, 1, 2, 5)).bytes, 1, 0, nullptr},
        {"direct with an offset", VertexWith(0, Dst(vt, 0), Src(va, 0) | uint64_t(3) << 16).bytes, 1, 3643, nullptr},
        {"varying read in a vertex program", VertexWith(0, Dst(vt, 0), Src(v, 0)).bytes, 1, 3644, nullptr},
        {"attribute read in a fragment program", FragmentWith(0, Dst(vt, 1), Src(va, 0)).bytes, 1, 3645, nullptr},
        {"output read", VertexWith(0, Dst(vt, 0), Src(op, 0)).bytes, 1, 3646, nullptr},
        {"unwritten temporary", VertexWith(0, Dst(vt, 0), Src(vt, 1)).bytes, 1, 3647,
         "AGAL validation failed: Temporary register read without being written to for source operand 1 at token 2 "
         "of vertex program."},
        {"unwritten component", VertexWith(0, Dst(vt, 0, 3), Src(va, 0)).Op(0, Dst(vt, 1), Src(vt, 0, Swz(0, 1, 2, 2))).bytes,
         1, 3648, nullptr},
        {"written components only", VertexWith(0, Dst(vt, 0, 3), Src(va, 0)).Op(0, Dst(vt, 1), Src(vt, 0, Swz(0, 1, 1, 0))).bytes,
         1, 0, nullptr},
        {"attribute 8 under baseline", VertexWith(0, Dst(vt, 0), Src(va, 8)).bytes, 1, 3658, nullptr},
        {"constant 128 under baseline", VertexWith(0, Dst(vt, 0), Src(vc, 128)).bytes, 1, 3659, nullptr},
        {"constant 249 under standard", VertexWith(0, Dst(vt, 0), Src(vc, 249), 0, 2).bytes, 3, 0, nullptr},
        {"fragment constant 28 under baseline", FragmentWith(0, Dst(vt, 1), Src(vc, 28)).bytes, 1, 3659, nullptr},
        {"m44 over constant 127", VertexWith(24, Dst(vt, 0), Src(va, 0), Src(vc, 125)).bytes, 1, 3659, nullptr},
        {"temporary 7 at baselineConstrained", tempSeven.bytes, 0, 3661, nullptr},
        {"temporary 7 at baseline", tempSeven.bytes, 1, 0, nullptr},
        {"varying 8 under baseline", VertexWith(0, Dst(v, 8), Src(va, 0)).bytes, 1, 3657, nullptr},
        {"varying 8 under standard", VertexWith(0, Dst(v, 8), Src(va, 0), 0, 2).bytes, 3, 0, nullptr},
        {"varying 8 under standardConstrained", VertexWith(0, Dst(v, 8), Src(va, 0), 0, 2).bytes, 2, 3657, nullptr},
        {"second output in a vertex program", VertexWith(0, Dst(op, 1), Src(va, 0)).bytes, 1, 3660, nullptr},
        {"colour output 1 under standardConstrained", FragmentWith(0, Dst(op, 1), Src(vt, 0), 0, 2).bytes, 2, 3660,
         nullptr},
        {"scalar swizzle for kil", FragmentWith(39, 0, Src(vt, 0, Swz(0, 1, 0, 0))).bytes, 1, 3703, nullptr},
        {"kil", FragmentWith(39, 0, Src(vt, 0, 0xAA)).bytes, 1, 0, nullptr},
        {"rcp of a constant", VertexWith(5, Dst(vt, 0), Src(vc, 0)).bytes, 1, 3625,
         "AGAL validation failed: Bad AGAL source operands. Both are constants (this must be precomputed) at token 2 "
         "of vertex program."},
        {"mov of a constant", VertexWith(0, Dst(vt, 0), Src(vc, 0)).bytes, 1, 0, nullptr},
        {"add of two constants", VertexWith(1, Dst(vt, 0), Src(vc, 0), Src(vc, 1)).bytes, 1, 3625, nullptr},
        {"swizzled matrix", VertexWith(24, Dst(vt, 0), Src(va, 0), Src(vc, 0, 0)).bytes, 1, 3689, nullptr},
        // Indirect reads are constants, so two of them trip the constants rule first, except in an if.
        {"add of two indirect reads", VertexWith(1, Dst(vt, 1), Indirect(va, 0, 0), Indirect(va, 0, 1)).bytes, 1, 3625,
         nullptr},
        {"ife of two indirect reads", VertexWith(28, 0, Indirect(va, 0, 0), Indirect(va, 0, 1), 2).bytes, 3, 3626,
         "AGAL validation failed: Opcode ife, both operands are indirect reads at token 2 of vertex program."},
        {"ife of equal sources", FragmentWith(28, 0, Src(vt, 0, 0), Src(vt, 0, 0), 2).Op(0, Dst(vt, 1), Src(v, 0)).Op(33).bytes,
         3, 3758, nullptr},
        {"seq of equal sources under AGAL 1", FragmentWith(44, Dst(vt, 1), Src(vt, 0), Src(vt, 0)).bytes, 1, 0, nullptr},
        {"nesting overflow", deep.bytes, 3, 3624, nullptr},
        {"else twice", twoElse.bytes, 3, 3752, nullptr},
        {"els at depth 0", elsFirst.bytes, 3, 3752, nullptr},
        {"eif at depth 0", eifFirst.bytes, 3, 3623, nullptr},
        {"eif after ife", emptyIf.bytes, 3, 3748, nullptr},
        {"eif after els", emptyElse.bytes, 3, 3748, nullptr},
        {"open conditional", open.bytes, 3, 3739,
         "AGAL validation failed: Open conditional block at end of vertex program."},
        {"written in both branches", ifElse.bytes, 3, 0, nullptr},
        {"read in the else branch", readInElse.bytes, 3, 3647, nullptr},
        {"written in the if branch only", ifOnly.bytes, 3, 3647, nullptr},
        {"output in a conditional", outputInIf.bytes, 3, 3751, nullptr},
        {"colour output twice", colourTwice.bytes, 1, 3744, nullptr},
        {"tex in an if on a computed coordinate", texInIf.bytes, 3, 3741, nullptr},
        {"ddx in an if", ddxInIf.bytes, 3, 3742, nullptr},
        {"ife destination not zero", FragmentWith(28, Dst(vt, 1), Src(vt, 0, 0), Src(vt, 0, 0x55), 2).bytes, 3, 3627,
         nullptr},
        {"write mask byte above 15", VertexWith(0, Dst(vt, 0, 0x1F), Src(va, 0)).bytes, 1, 3654, nullptr},
        {"destination type 18", VertexWith(0, Dst(18, 0), Src(va, 0)).bytes, 1, 3654, nullptr},
        {"destination type 9", VertexWith(0, Dst(9, 0), Src(va, 0)).bytes, 1, 3655, nullptr},
        {"attribute written", VertexWith(0, Dst(va, 0), Src(va, 0)).bytes, 1, 3651, nullptr},
        {"constant written", VertexWith(0, Dst(vc, 0), Src(va, 0)).bytes, 1, 3652,
         "AGAL validation failed: Constant registers can not be written to for destination operand at token 2 of "
         "vertex program."},
        {"sampler written", FragmentWith(0, Dst(fs, 0), Src(vt, 0)).bytes, 1, 3649, nullptr},
        {"colour output masked", FragmentWith(0, Dst(op, 0, 7), Src(vt, 0)).bytes, 1, 3701, nullptr},
        {"varying written in a fragment program", FragmentWith(0, Dst(v, 0), Src(vt, 0)).bytes, 1, 3650, nullptr},
        {"depth output in a vertex program", VertexWith(0, Dst(od, 0, 1), Src(va, 0), 0, 2).bytes, 3, 3750, nullptr},
        {"depth output under baseline", FragmentWith(0, Dst(od, 0, 1), Src(vt, 0)).bytes, 1, 3749, nullptr},
        {"depth output .xy", FragmentWith(0, Dst(od, 0, 3), Src(vt, 0), 0, 2).bytes, 3, 3756, nullptr},
        {"depth output .x", FragmentWith(0, Dst(od, 0, 1), Src(vt, 0), 0, 2).bytes, 3, 0, nullptr},
        {"write mask zero", VertexWith(0, Dst(vt, 0, 0), Src(va, 0)).bytes, 1, 3653, nullptr},
        {"nrm to .xyzw", VertexWith(14, Dst(vt, 0), Src(va, 0)).bytes, 1, 3628, nullptr},
        {"nrm to .xyz", VertexWith(14, Dst(vt, 0, 7), Src(va, 0)).bytes, 1, 0, nullptr},
        {"two tex differing in special flags", twoTex.bytes, 1, 0, nullptr},
        {"two tex differing in filter", twoTexFilters.bytes, 1, 3696, nullptr},
        {"201 tokens", tooManyTokens.bytes, 1, 3629, "AGAL validation failed: Too many tokens (201) for vertex program."},
        {"200 tokens", tokenLimitPasses.bytes, 1, 0, nullptr},
        {"the 201st token is checked first", overLimitBadToken.bytes, 1, 3647, nullptr},
    };
    // The checks are EXPECTs that print the name of the case, so one wrong row does not hide the
    // rows after it.
    for (const Case& c : cases) {
        const Outcome o = Validate(c.code, c.level);
        // Prints the message as well, which shows what was actually reported when the id is not
        // the expected one.
        EXPECT_EQ(o.id, c.id) << c.name << ": " << o.message;
        // A null message is skipped: the string comparison needs a real C string, and these cases
        // settle for the id.
        if (c.message) {
            EXPECT_EQ(o.message, c.message) << c.name;
        }
    }
}

// The row depends on version and profile together. Versions 1 and 2 have two rows each, the lower
// one for a constrained profile, and version 3 has row 4.
TEST(AgalValidator, LimitRowsFollowVersionAndProfile)
{
    EXPECT_EQ(AgalLimitsRow(1, 0), 0);
    EXPECT_EQ(AgalLimitsRow(1, 4), 1);
    EXPECT_EQ(AgalLimitsRow(2, 2), 2);
    EXPECT_EQ(AgalLimitsRow(2, 4), 3);
    EXPECT_EQ(AgalLimitsRow(3, 4), 4);
    // The component number is repeated in all four two-bit fields: 2 + 8 + 32 + 128 = 170, or
    // 0xAA, which reads .zzzz.
    EXPECT_EQ(ReplicateComponent(2), 0xAA);
    // A version 2 program under standardConstrained has one colour output and 8 samplers.
    EXPECT_EQ(Validate(FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(8), 2).bytes, 2).id, 3656);
    // The same bytes pass one level up, so the error above comes from the limits of the profile
    // and not from the program.
    EXPECT_EQ(Validate(FragmentWith(40, Dst(vt, 1), Src(v, 0), Sampler(8), 2).bytes, 3).id, 0);
}

// Checks the summary on five small programs. The same usage object is filled again for each of
// them, so the analysis must replace the old counts and masks and not add to them.
TEST(AgalAnalysis, SummarisesRegistersSamplersAndConstantRuns)
{
    // Five tokens, each there for a different field: tex for the sampler state, sin (opcode 15)
    // for the trigonometry flag, mul for the constant, kil for the kill count and mov for the
    // output.
    Program frag(1);
    frag.Op(40, Dst(vt, 0), Src(v, 1, Swz(0, 1, 0, 1)), Sampler(3, 0, 4, 1, 2, 1));
    frag.Op(15, Dst(vt, 1), Src(vt, 0)).Op(3, Dst(vt, 1), Src(vt, 1), Src(vc, 5, Swz(3, 3, 3, 3)));
    frag.Op(39, 0, Src(vt, 1, 0)).Op(0, Dst(op, 0), Src(vt, 1));
    ProgramUsage u;
    AnalyzeAgalProgram(frag.bytes.data(), frag.bytes.size(), &u);
    EXPECT_EQ(u.programType, 1);
    EXPECT_EQ(u.version, 1u);
    EXPECT_EQ(u.tokenCount, 5);
    // The swizzle .xyxy reads x and y, so the mask is 1 + 2 = 3; reading a component twice changes
    // nothing.
    EXPECT_EQ(u.varyingMask[1], 3);
    // Counts the varyings in use and not the highest index: v1 is read, v0 is not, and the count
    // is 1.
    EXPECT_EQ(u.varyingCount, 1);
    // The sampler source is kept as the whole 64-bit field, stored under its sampler index, 3.
    EXPECT_EQ(u.samplerState[3], Sampler(3, 0, 4, 1, 2, 1));
    EXPECT_EQ(u.textureCount, 1);
    EXPECT_EQ(u.killCount, 1);
    EXPECT_TRUE(u.usesTrigonometry);
    EXPECT_TRUE(u.usesKillOrCompare);
    EXPECT_FALSE(u.usesIndirect);
    // The swizzle .wwww reads the fourth component alone, which is bit 3 of the mask.
    EXPECT_EQ(u.constantMask[5], 8);
    EXPECT_EQ(u.outputMask[0], 15);
    EXPECT_EQ(u.temporaryMask[1], 15);
    // Stops here on a mismatch, before an entry that may not have been filled is read.
    ASSERT_EQ(u.constantRangeCount, 1);
    EXPECT_EQ(u.constantRanges[0].start, 5);
    EXPECT_EQ(u.constantRanges[0].count, 1);

    // Ten separate runs: eight ranges, the eighth reaching to the end of the tenth run.
    Program runs(0);
    // Reads vc0, vc3, vc6 and so on up to vc27. The two unused constants between neighbours keep
    // the runs apart.
    for (uint32_t r = 0; r < 10; ++r)
        runs.Op(0, Dst(vt, 0), Src(vc, r * 3));
    AnalyzeAgalProgram(runs.bytes.data(), runs.bytes.size(), &u);
    ASSERT_EQ(u.constantRangeCount, 8);
    // The first seven ranges stay exact, so the one at index 6 starts at 6 * 3 = 18.
    EXPECT_EQ(u.constantRanges[6].start, 18);
    EXPECT_EQ(u.constantRanges[7].start, 21);
    // The last range runs from vc21 through vc27, seven constants. It takes in the runs at 24 and
    // 27 along with the unused constants between them, so that no constant the program reads is
    // dropped.
    EXPECT_EQ(u.constantRanges[7].count, 28 - 21);

    // An indirect read marks its index register's component and every constant.
    Program indirect(0);
    // The index is va2.w with offset 4. It is known just when the program runs, so the offset
    // cannot narrow down which constants are read.
    indirect.Op(0, Dst(vt, 0), Src(va, 0)).Op(0, Dst(op, 0), Indirect(va, 2, 3, 4));
    AnalyzeAgalProgram(indirect.bytes.data(), indirect.bytes.size(), &u);
    EXPECT_TRUE(u.usesIndirect);
    // Using va2.w as an index counts as reading the attribute, so bit 3 is set although va2 is not
    // a source in its own right.
    EXPECT_EQ(u.attributeMask[2], 8);
    EXPECT_EQ(u.constantMask[249], 15);
    EXPECT_EQ(u.constantRangeCount, 1);
    // With all of vc0 to vc249 marked there are no gaps, and the ranges collapse into a single run
    // of 250.
    EXPECT_EQ(u.constantRanges[0].count, 250);

    // A varying written only inside a conditional keeps its conditional mask.
    Program cond(0, 2);
    // Both varyings are written inside the conditional, and v1 is written once more after the eif.
    cond.Op(0, Dst(vt, 0), Src(va, 0)).Op(28, 0, Src(vt, 0, 0), Src(vt, 0, 0x55)).Op(0, Dst(v, 0), Src(va, 1));
    cond.Op(0, Dst(v, 1), Src(va, 1)).Op(33).Op(0, Dst(v, 1), Src(va, 2)).Op(0, Dst(op, 0), Src(vt, 0));
    AnalyzeAgalProgram(cond.bytes.data(), cond.bytes.size(), &u);
    EXPECT_EQ(u.varyingMask[0], 15);
    EXPECT_EQ(u.varyingConditionalMask[0], 15);
    EXPECT_EQ(u.varyingMask[1], 15);
    // The later write at the top level covers all four components of v1, so nothing of it remains
    // conditional. v0 has no such write and keeps 15.
    EXPECT_EQ(u.varyingConditionalMask[1], 0);
    EXPECT_EQ(u.varyingCount, 2);
}

// Linkage is checked on the two summaries alone, so the programs here are analysed but never
// validated.
TEST(AgalLinkage, PairsGiveTheirErrors)
{
    // Returns the summary by value, so the table can build each one in place from a temporary
    // program.
    auto usage = [](const Program& p) {
        ProgramUsage u;
        AnalyzeAgalProgram(p.bytes.data(), p.bytes.size(), &u);
        return u;
    };
    // Writes v0 whole and just x and y of v2. The fragment program it is paired with reads v0
    // alone, so the error for v2 shows that a varying must be written whole even when nobody reads
    // it.
    Program partVarying(0);
    partVarying.Op(0, Dst(op, 0), Src(va, 0)).Op(0, Dst(v, 0), Src(va, 1)).Op(0, Dst(v, 2, 3), Src(va, 1));
    // Writes its position but no varying, so the fragment program's read of v0 has no source.
    Program noVarying(0);
    noVarying.Op(0, Dst(op, 0), Src(va, 0));
    // The varying is complete and the output lacks w, which leaves the output as the one fault.
    Program partOutput(0);
    partOutput.Op(0, Dst(op, 0, 7), Src(va, 0)).Op(0, Dst(v, 0), Src(va, 1));
    // Writes outputs 0 and 2 and leaves out 1. The gap is the error, as the next program with
    // outputs 0 and 1 must link.
    Program outputs02(1, 3);
    outputs02.Op(0, Dst(op, 0), Src(v, 0)).Op(0, Dst(op, 2), Src(v, 0));
    Program outputs01(1, 3);
    outputs01.Op(0, Dst(op, 0), Src(v, 0)).Op(0, Dst(op, 1), Src(v, 0));
    // Writes no colour output at all, which gives the id for a fragment output that is not fully
    // written.
    Program noColour(1);
    noColour.Op(0, Dst(vt, 0), Src(v, 0));
    struct Case {
        const char* name;
        // Fragment comes first, in the order of the arguments to CheckAgalLinkage; two rows put
        // the wrong kind of program in a place on purpose. The rows for outputs 0, 1 and 2 pair
        // version 3 with version 3, because a version 1 partner gives 3757, as the last row shows.
        ProgramUsage fragment, vertex;
        int32_t id;
        const char* message;
    } cases[] = {
        {"linked", usage(TexturedFragment()), usage(PassThroughVertex()), 0, nullptr},
        {"fragment first", usage(PassThroughVertex()), usage(PassThroughVertex()), 3630,
         "Fragment shader type is not fragment."},
        {"vertex second", usage(TexturedFragment()), usage(TexturedFragment()), 3631, nullptr},
        {"varying not written", usage(TexturedFragment()), usage(noVarying), 3632,
         "AGAL linkage: Varying 0 is read in the fragment shader but not written to by the vertex shader."},
        {"varying 2 partly written", usage(TexturedFragment()), usage(partVarying), 3633,
         "AGAL linkage: Varying 2 is only partially written to. Must write all four components."},
        {"fragment output partial", usage(noColour), usage(PassThroughVertex()), 3634, nullptr},
        {"outputs 0 and 2", usage(outputs02), usage(PassThroughVertex(3)), 3775, nullptr},
        {"outputs 0 and 1", usage(outputs01), usage(PassThroughVertex(3)), 0, nullptr},
        {"vertex output partial", usage(TexturedFragment()), usage(partOutput), 3635, nullptr},
        {"versions differ", usage(outputs01), usage(PassThroughVertex(1)), 3757, nullptr},
    };
    for (const Case& c : cases) {
        // A new sink for each pair keeps an earlier error from showing up in a pair that links.
        AgalErrorSink sink(nullptr, true);
        // The result must be true exactly for the rows with id 0, and the sink is compared
        // separately below.
        EXPECT_EQ(CheckAgalLinkage(c.fragment, c.vertex, &sink), c.id == 0) << c.name;
        EXPECT_EQ(sink.HasError() ? sink.ErrorId() : 0, c.id) << c.name;
        if (c.message) {
            EXPECT_EQ(sink.Message(), c.message) << c.name;
        }
    }
}

TEST(AgalErrorSink, NativeLimitsAndRaisingNothing)
{
    AgalErrorSink sink(nullptr, false);
    // There is nothing to compare here; the test passes this point if the call returns.
    sink.Raise();  // nothing pending
    // The limit comes before the detected count, the reverse of their order in the message: 28 is
    // what can be supported and 31 is what was found. The false at the end selects the word
    // "fragment".
    sink.SetNativeLimitError(3718, 28, 31, false);
    EXPECT_EQ(sink.Message(),
              "Too many constants used in native shader. Detected 31 but can only support 28 for fragment program.");
    sink.Raise();  // no toplevel: returns
    // Set while the sink still holds the native limit error. The new error must replace it, so the
    // arguments hold one entry, the text "4", and none of the earlier numbers.
    sink.SetTextError(3632, "4");
    EXPECT_EQ(sink.MessageArguments(), std::vector<std::string>{"4"});
}
