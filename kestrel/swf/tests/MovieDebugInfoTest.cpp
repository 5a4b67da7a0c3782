// A movie's debug tables: reading debug information (bad headers, cut records, module ids),
// breakpoints by line, the step state and the break check.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "kestrel/swf/MovieDebugInfo.h"
#include "kestrel/swf/tests/support/SwdBuilder.h"

using swftest::SwdBuilder;

namespace {

struct Indexes {
    int32_t next = 1;
    std::function<int32_t()> Give() {
        return [this] { return next++; };
    }
};

// Two scripts; lines 3 and 4 of the first, line 9 of the second (at two offsets).
SwdBuilder TwoScripts() {
    SwdBuilder b;
    b.Script(7, 0x11, "a.as", "one").Script(9, 0, "b.as", "two");
    b.Line(7, 3, 100).Line(7, 4, 120).Line(9, 9, 140).Line(9, 9, 160);
    return b;
}

}  // namespace

TEST(MovieDebugInfo, ReadsScriptsLinesRegistersAndIds) {
    Indexes ids;
    MovieDebugInfo info;
    SwdBuilder b = TwoScripts();
    b.Line(12, 0x10005, 180);  // a module without a script record; the line keeps its low 16 bits
    b.Breakpoint(7, 4).Registers(140, {{1, "n"}, {2, "total"}}).DebugId(std::vector<uint8_t>(16, 0xAB));
    ASSERT_TRUE(info.Read(b.Bytes().data(), int32_t(b.Bytes().size()), ids.Give()));
    ASSERT_EQ(info.scripts.size(), 2u);
    EXPECT_EQ(info.scripts.at(1).name, "a.as");
    EXPECT_EQ(info.scripts.at(1).flags, 0x11u);
    EXPECT_EQ(info.scripts.at(2).source, "two");
    EXPECT_EQ(info.modules.at(12), 3);
    EXPECT_EQ(info.offsetLines.at(180), MovieDebugInfo::Location(3, 5));
    EXPECT_EQ(info.lineOffsets.at(MovieDebugInfo::Location(2, 9)), (std::set<int32_t>{140, 160}));
    EXPECT_EQ(info.BreakpointLocations(), std::vector<uint32_t>{MovieDebugInfo::Location(1, 4)});
    EXPECT_TRUE(info.IsBreakpointOffset(120));
    const RegisterMap* map = info.RegistersAt(150);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->IndexOf("total"), 1);
    EXPECT_EQ(map->RegisterAt(1), 2);
    EXPECT_EQ(map->IndexOf("none"), -1);
    EXPECT_EQ(info.RegistersAt(139), nullptr);
    EXPECT_TRUE(info.hasInfoId);
    EXPECT_TRUE(info.DebugIdsAgree());
    info.hasMovieId = true;
    EXPECT_FALSE(info.DebugIdsAgree()) << "the movie's id is all zero";
}

TEST(MovieDebugInfo, BadHeadersAreRefusedAndCutRecordsKeepWhatCameBefore) {
    const SwdBuilder version5(5), version6(6);
    EXPECT_FALSE(MovieDebugInfo::HeaderIsValid(version5.Bytes().data(), 4));
    EXPECT_TRUE(MovieDebugInfo::HeaderIsValid(version6.Bytes().data(), 4));
    const uint8_t notDebugInfo[] = {'F', 'W', 'S', 9};
    EXPECT_FALSE(MovieDebugInfo::HeaderIsValid(notDebugInfo, 4));
    EXPECT_FALSE(MovieDebugInfo::HeaderIsValid(version6.Bytes().data(), 3));

    Indexes ids;
    MovieDebugInfo refused;
    EXPECT_FALSE(refused.Read(version5.Bytes().data(), 4, ids.Give()));
    EXPECT_EQ(ids.next, 1) << "nothing was read";

    // Cut inside the last line record, and cut inside a script's name.
    std::vector<uint8_t> bytes = TwoScripts().Bytes();
    for (size_t cut : {bytes.size() - 2, size_t(4 + 4 + 8 + 2)}) {
        MovieDebugInfo info;
        Indexes more;
        ASSERT_TRUE(info.Read(bytes.data(), int32_t(cut), more.Give()));
        if (cut > 20) {
            EXPECT_EQ(info.scripts.size(), 2u);
            EXPECT_EQ(info.offsetLines.size(), 3u) << "the cut record is not entered";
        } else {
            EXPECT_TRUE(info.scripts.empty());
        }
    }
    // An unknown record ends the reading.
    SwdBuilder unknown;
    unknown.Script(1, 0, "a", "").U32(4).Script(2, 0, "b", "");
    MovieDebugInfo info;
    ASSERT_TRUE(info.Read(unknown.Bytes().data(), int32_t(unknown.Bytes().size()), ids.Give()));
    EXPECT_EQ(info.scripts.size(), 1u);
}

TEST(MovieDebugInfo, BreakpointsNeedCodeOnTheirLine) {
    Indexes ids;
    MovieDebugInfo info;
    const std::vector<uint8_t> b = TwoScripts().Bytes();
    ASSERT_TRUE(info.Read(b.data(), int32_t(b.size()), ids.Give()));
    EXPECT_FALSE(info.SetBreakpoint(MovieDebugInfo::Location(1, 5)));
    EXPECT_TRUE(info.breakpointLocations.empty());
    EXPECT_TRUE(info.SetBreakpoint(MovieDebugInfo::Location(2, 9)));
    EXPECT_TRUE(info.IsBreakpointOffset(140));
    EXPECT_TRUE(info.IsBreakpointOffset(160));
    info.ClearBreakpoint(MovieDebugInfo::Location(2, 9));
    EXPECT_FALSE(info.IsBreakpointOffset(160));
    EXPECT_TRUE(info.BreakpointLocations().empty());
    info.SetBreakpoint(MovieDebugInfo::Location(1, 3));
    info.ClearAllBreakpoints();
    EXPECT_TRUE(info.breakpointOffsets.empty());
}

TEST(MovieDebugInfo, StepCommandsAndTheBreakCheck) {
    Indexes ids;
    MovieDebugInfo info;
    const std::vector<uint8_t> b = TwoScripts().Bytes();
    ASSERT_TRUE(info.Read(b.data(), int32_t(b.size()), ids.Give()));
    int32_t reason = 0;
    bool armed = false;
    uint32_t at = 0;
    // Nothing armed, no breakpoint: no stop anywhere.
    EXPECT_FALSE(info.BreakCheck(100, 1, reason, armed, &at));

    // A breakpoint stops with reason 1 and takes the depth as the step depth.
    info.SetBreakpoint(MovieDebugInfo::Location(1, 4));
    ASSERT_TRUE(info.BreakCheck(120, 1, reason, armed, &at));
    EXPECT_EQ(reason, 1);
    EXPECT_EQ(at, MovieDebugInfo::Location(1, 4));
    EXPECT_EQ(info.stepDepth, 1);

    // Over: stops at the next line start at the same depth or above, not in a call.
    info.Step(2, reason, armed);
    EXPECT_EQ(info.stepDepth, 1);
    EXPECT_EQ(reason, 0);
    EXPECT_FALSE(info.BreakCheck(140, 2, reason, armed, &at)) << "inside a call";
    EXPECT_FALSE(info.BreakCheck(130, 1, reason, armed, &at)) << "not a line start";
    ASSERT_TRUE(info.BreakCheck(160, 1, reason, armed, &at));
    EXPECT_EQ(reason, 5);
    // A second over on a top-level frame keeps depth 1; out at depth 1 keeps 1 too.
    info.Step(2, reason, armed);
    EXPECT_EQ(info.stepDepth, 1);
    info.Step(1, reason, armed);
    EXPECT_EQ(info.stepDepth, 1);

    // Into: the next line start at any depth.
    info.Step(0, reason, armed);
    EXPECT_TRUE(armed);
    ASSERT_TRUE(info.BreakCheck(140, 3, reason, armed, &at));
    EXPECT_EQ(info.stepDepth, 3);
    // Out of depth 3: stops at depth 2 or above only.
    info.Step(1, reason, armed);
    EXPECT_EQ(info.stepDepth, 2);
    EXPECT_FALSE(info.BreakCheck(100, 3, reason, armed, &at));
    EXPECT_TRUE(info.BreakCheck(100, 2, reason, armed, &at));

    // Continue ends stepping; resume gives back the depth saved at the last stop.
    info.Step(3, reason, armed);
    EXPECT_FALSE(armed);
    EXPECT_EQ(info.stepDepth, 0);
    EXPECT_FALSE(info.BreakCheck(100, 1, reason, armed, &at));
    info.Step(4, reason, armed);
    EXPECT_EQ(info.stepDepth, 2);
    EXPECT_FALSE(armed);

    // A fault stops at once, at the line of the action.
    info.Step(3, reason, armed);
    reason = 3;
    armed = true;
    ASSERT_TRUE(info.BreakCheck(130, 1, reason, armed, &at));
    EXPECT_EQ(reason, 3);
    EXPECT_EQ(at, MovieDebugInfo::Location(1, 4));
    EXPECT_EQ(info.LineStartAtOrBefore(99), -1);
    EXPECT_EQ(info.LineStartAtOrAfter(161), -1);
    EXPECT_EQ(info.LineStartAtOrAfter(101), 120);
}

TEST(MovieDebugInfo, APositionChangeIsSeenOnceAndOnlyForAnotherLine) {
    MovieDebugInfo info;
    EXPECT_EQ(info.currentPosition, MovieDebugInfo::Position{});
    EXPECT_FALSE(info.DebugPositionChanged()) << "nothing set yet";
    info.SetDebugPosition(MovieDebugInfo::PositionOf(MovieDebugInfo::Location(1, 4)));
    EXPECT_EQ(info.currentPosition.fileIndex, 1);
    EXPECT_EQ(info.currentPosition.line, 4);
    EXPECT_TRUE(info.DebugPositionChanged());
    EXPECT_FALSE(info.DebugPositionChanged()) << "seen already";
    info.SetDebugPosition(MovieDebugInfo::PositionOf(MovieDebugInfo::Location(1, 4)));
    EXPECT_FALSE(info.DebugPositionChanged()) << "the same line again";
    info.SetDebugPosition(MovieDebugInfo::PositionOf(MovieDebugInfo::Location(2, 4)));
    EXPECT_TRUE(info.DebugPositionChanged()) << "the same line number of another script";
    info.SetDebugPosition(MovieDebugInfo::PositionOf(MovieDebugInfo::Location(2, 5)));
    EXPECT_TRUE(info.DebugPositionChanged());
}
