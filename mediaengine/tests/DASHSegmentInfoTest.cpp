/*
 * Checks how DASH segment information turns a segment index into a time range, a URL and back,
 * with small XML texts and with MPDs written by ffmpeg. Most tests build a Level, which feeds the
 * text through XmlTokenizer into DASHSegmentInfo::ParseChild, then ask its info for counts,
 * ranges, indexes and URLs. Times are in nanoseconds, while the XML gives ticks of its timescale.
 * Index 0 is the first segment and -1 stands for the initialization. The ffmpeg tests compare the
 * answers with the files on disk and the packets read from them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "mediaengine/manifests/DASHSegmentInfo.h"
#include "mediaengine/manifests/XmlTokenizer.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

// Builds the string from pointer and length, so the copy does not depend on a terminating zero.
std::string DashText(const UTF8String& s) { return std::string(s.data, s.length); }

// Reads every segment element of the text into one level's information, as the
// representation parser does for its children; the representation's id and
// bandwidth come with it.
struct Level {
    // An enclosing level is parsed first and its info passed as parent. Reading stops at the first
    // element that ParseChild refuses, and its code stays in result.
    explicit Level(const std::string& xml, const DASHSegmentInfo* parent = nullptr) {
        XmlTokenizer t;
        t.Init(xml.c_str(), false, true, -1);
        XmlToken token;
        while ((result = t.Next(&token, "")) == 0) {
            if (token.kind != kXmlElementTag) continue;
            // The Representation element only supplies the URL values and never reaches
            // ParseChild. It may stand after the segment elements, because id and bandwidth are
            // first used when Url is called.
            if (strcmp(token.text, "Representation") == 0) {
                if (const char* v = token.GetAttribute("id")) id = v;
                if (const char* v = token.GetAttribute("bandwidth")) bandwidth = static_cast<uint32_t>(atol(v));
                continue;
            }
            result = info.ParseChild(parent, &t, &token);
            if (result) return;
        }
        // Here -1 can only come from the tokenizer and means that the text has ended, so it counts
        // as success. Another nonzero code from the tokenizer is kept.
        if (result == -1) result = 0;
    }
    // Starts from the base "base/" so that a test sees whether GetURL kept or replaced it: the
    // template cases expect "base/..." and the SegmentList cases a bare "b.m4s". A "-" means that
    // GetURL returned false.
    std::string Url(int32_t n) const {
        UTF8String url("base/");
        int64_t start = 0, length = INT64_MAX;
        return info.GetURL(n, &url, id.c_str(), bandwidth, &start, &length) ? DashText(url) : std::string("-");
    }
    DASHSegmentInfo info;
    std::string id;
    uint32_t bandwidth = 0;
    // 0 after a complete read, otherwise the code that ended it; the error cases below expect 12.
    int32_t result = 0;
};

// A representation without segment information is its BaseURL, one segment over the whole
// period: it has a time range (the bounds asked with), so that it is fetched, and no second one.
TEST(DASHSegmentInfoTest, WithoutSegmentInformationTheBaseUrlIsOneSegmentOverThePeriod) {
    Level none("<Representation id=\"en\" bandwidth=\"256\"/>");
    ASSERT_EQ(none.result, 0);
    EXPECT_EQ(none.info.CountSegments(4000000000), 1);
    // GetTimeRange reads these as the bounds and writes the answer into them, so they must be set
    // before the call.
    int64_t start = 1000000000, end = 5000000000;
    ASSERT_TRUE(none.info.GetTimeRange(0, &start, &end));
    EXPECT_EQ(start, 1000000000);
    EXPECT_EQ(end, 5000000000);
    EXPECT_FALSE(none.info.GetTimeRange(1, &start, &end));
    EXPECT_FALSE(none.info.GetTimeRange(-1, &start, &end));
    EXPECT_EQ(none.Url(0), "base/");
    EXPECT_EQ(none.Url(1), "-");
}

TEST(DASHSegmentInfoTest, TimelinesAndTemplates) {
    Level timeline(
        "<SegmentTemplate timescale=\"90000\" media=\"seg-$RepresentationID$-$Number%05d$.m4s\" "
        "initialization=\"init-$Bandwidth$.mp4\"><SegmentTimeline><S t=\"1000\" d=\"90000\" r=\"2\"/>"
        "<S d=\"45000\"/></SegmentTimeline></SegmentTemplate><Representation id=\"hd\" bandwidth=\"800\"/>");
    ASSERT_EQ(timeline.result, 0);
    // r counts the repeats after the first, so r=2 gives three segments and the second entry adds
    // a fourth. The period passed is 0, so the count has to come from the timeline.
    EXPECT_EQ(timeline.info.CountSegments(0), 4);
    int64_t start = 0, end = 0;
    ASSERT_TRUE(timeline.info.GetTimeRange(3, &start, &end));
    // Three segments of 90000 ticks at 90000 ticks a second come before index 3, so it starts at 3
    // s, and 45000 ticks more end it at 3.5 s. The first entry's t of 1000 does not show in the
    // range.
    EXPECT_EQ(start, 3000000000);
    EXPECT_EQ(end, 3500000000);
    EXPECT_FALSE(timeline.info.GetTimeRange(4, &start, &end));
    EXPECT_EQ(timeline.info.IndexForTime(2900000000), 2);
    EXPECT_EQ(timeline.info.IndexForTime(3200000000), 3);
    EXPECT_EQ(timeline.Url(9), "-") << "past the timeline";
    // No startNumber is given, so numbering begins at 1: index 2 becomes number 3, padded to five
    // digits.
    EXPECT_EQ(timeline.Url(2), "base/seg-hd-00003.m4s");
    EXPECT_EQ(timeline.Url(-1), "base/init-800.mp4");

    Level number(
        "<SegmentTemplate timescale=\"1000\" duration=\"2000\" startNumber=\"1\" "
        "media=\"$RepresentationID$/$Number$_$Time$_$$.m4s\"/><Representation id=\"a\"/>");
    // Index 9 is number 1 + 9 = 10 and its time is 9 * 2000 = 18000 ticks. The doubled dollar sign
    // yields a single one.
    EXPECT_EQ(number.Url(9), "base/a/10_18000_$.m4s");
    EXPECT_EQ(number.info.CountSegments(9000000000), 5) << "the last segment is partial";
    EXPECT_EQ(number.info.IndexForTime(5000000000), 2);
    // At an identifier that is unknown, unclosed or has a bad width, the URL ends: the text before
    // it is kept, and the "y" behind $Unknown$ is dropped. A width needs its leading zero, and 65
    // is refused.
    struct Case {
        const char* media;
        const char* expected;
    } cases[] = {
        {"x$Unknown$y", "base/x"}, {"x$Number%5d$", "base/x"}, {"x$Number%065d$", "base/x"},
        {"x$Number", "base/x"},    {"x$", "base/x"},           {"x$Number%03d$", "base/x001"},
    };
    for (const Case& c : cases) {
        Level l(std::string("<SegmentTemplate duration=\"1\" media=\"") + c.media + "\"/>");
        EXPECT_EQ(l.Url(0), c.expected) << c.media;
    }
    Level endless("<SegmentTemplate><SegmentTimeline><S d=\"1\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>");
    // A negative r repeats without end. It is stored one below INT32_MAX, so that r + 1, the
    // number of segments, still fits in 32 bits.
    EXPECT_EQ(endless.info.segmentTemplate->timeline->entries.data[0].r, 0x7FFFFFFE);
    EXPECT_EQ(Level("<SegmentTemplate><SegmentTimeline><S t=\"0\"/></SegmentTimeline></SegmentTemplate>").result, 12);
}

TEST(DASHSegmentInfoTest, ListsBasesRangesAndInheritance) {
    bool has = false;
    int64_t s = -1, l = INT64_MAX;
    // Both ends of a byte range are inclusive, so 100-199 has the length 199 - 100 + 1 = 100.
    ReadByteRange("100-199", &has, &s, &l);
    EXPECT_TRUE(has);
    EXPECT_EQ(s, 100);
    EXPECT_EQ(l, 100);
    // The call above left 100 here. A range with only a first byte must come out with the open
    // length, so the value is put back first.
    l = INT64_MAX;
    ReadByteRange("100", &has, &s, &l);
    EXPECT_TRUE(has);
    EXPECT_EQ(l, INT64_MAX);
    // The flag is still true from the call above, so ReadByteRange has to clear it for malformed
    // text, not merely leave it alone.
    for (const char* bad : {"100-", "abc", "-5", "1-2x"}) {
        ReadByteRange(bad, &has, &s, &l);
        EXPECT_FALSE(has) << bad;
    }
    Level list(
        "<SegmentList timescale=\"10\" duration=\"20\"><Initialization sourceURL=\"i.mp4\" range=\"0-99\"/>"
        "<SegmentURL media=\"a.m4s\"/><SegmentURL media=\"b.m4s\" mediaRange=\"100-199\"/></SegmentList>");
    ASSERT_EQ(list.result, 0);
    EXPECT_EQ(list.info.CountSegments(0), 2);
    EXPECT_EQ(list.Url(1), "b.m4s");
    EXPECT_EQ(list.Url(-1), "i.mp4");
    // 20 ticks at 10 a second make segments of 2 s, so 3 s falls into the second one.
    EXPECT_EQ(list.info.IndexForTime(3000000000), 1);
    // The separate closing tag is enough for code 12, though nothing stands between the tags; the
    // self-closing form above is accepted.
    EXPECT_EQ(Level("<SegmentBase><Initialization sourceURL=\"i\"></Initialization></SegmentBase>").result, 12);
    EXPECT_EQ(Level("<SegmentBase><Initialization/><Initialization/></SegmentBase>").result, 12);
    Level outer("<SegmentTemplate startNumber=\"1\" timescale=\"1000\" duration=\"4000\"/>");
    Level inner("<SegmentTemplate startNumber=\"5\" media=\"m$Number$\"/>", &outer.info);
    EXPECT_EQ(inner.info.segmentTemplate->startNumber, 1u) << "the enclosing template's start number";
    // The inner template has no duration of its own, so 4000 has come from the enclosing level.
    EXPECT_EQ(inner.info.segmentTemplate->duration, 4000);
    // A SegmentBase beside SegmentLists: its initialization is the level's, for the time
    // range as for the URL.
    Level both(
        "<SegmentBase><Initialization sourceURL=\"b.mp4\"/></SegmentBase>"
        "<SegmentList timescale=\"1\" duration=\"2\"><SegmentURL media=\"a.m4s\"/></SegmentList>");
    ASSERT_EQ(both.result, 0);
    EXPECT_EQ(both.Url(-1), "b.mp4");
    // Starting at 7 shows that the zeros expected below were written by the call.
    int64_t is = 7, ie = 7;
    EXPECT_TRUE(both.info.GetTimeRange(-1, &is, &ie));
    EXPECT_EQ(is, 0);
    EXPECT_EQ(ie, 0);
    EXPECT_FALSE(Level("<SegmentBase/><SegmentList><SegmentURL media=\"a\"/></SegmentList>")
                     .info.GetTimeRange(-1, &is, &ie))
        << "a base without initialization";
    DASHSegmentInfo bare;
    bare.InheritFrom(list.info);
    EXPECT_EQ(bare.lists.size(), 1u);
    EXPECT_EQ(bare.lists[0]->segmentURLs.size(), 2u);
}

TEST(DASHSegmentInfoTest, RefreshKeepsIndexesOnTheirSegments) {
    Level old(
        "<SegmentTemplate timescale=\"1\" startNumber=\"10\" media=\"$Number$\"><SegmentTimeline>"
        "<S d=\"2\" r=\"9\"/></SegmentTimeline></SegmentTemplate>");
    Level refreshed(
        "<SegmentTemplate timescale=\"1\" startNumber=\"13\" media=\"$Number$\"><SegmentTimeline>"
        "<S d=\"2\" r=\"9\"/></SegmentTimeline></SegmentTemplate>");
    int64_t s0 = 0, e0 = 0;
    // Taken before the refresh, because ApplyRefresh changes the old template in place and the
    // range of index 5 must survive it.
    ASSERT_TRUE(old.info.GetTimeRange(5, &s0, &e0));
    EXPECT_EQ(old.Url(5), "base/15");
    ASSERT_EQ(old.info.segmentTemplate->ApplyRefresh(refreshed.info.segmentTemplate.get(), 0), 0);
    // The start number moved from 10 to 13, so three segments of 2 s have left the front: an
    // offset of 3 in number and 6 s in time. Index 5 is now entry 5 - 3 = 2 of the new timeline,
    // number 13 + 2 = 15. The time offset comes out of the timeline, as the shift passed is 0.
    EXPECT_EQ(old.info.segmentTemplate->numberOffset, 3);
    EXPECT_EQ(old.info.segmentTemplate->timeOffset, 6000000000);
    int64_t s1 = 0, e1 = 0;
    ASSERT_TRUE(old.info.GetTimeRange(5, &s1, &e1));
    EXPECT_EQ(s1, s0);
    EXPECT_EQ(old.Url(5), "base/15");
    EXPECT_EQ(old.info.segmentTemplate->ApplyRefresh(nullptr, 0), 6);

    // Without a timeline the refresh moves the times by what it is told and the numbers
    // by the start number; the segment a time falls in moves with them.
    struct Case {
        int64_t shiftNs;
    } shifts[] = {{0}, {6000000000}, {1000000000}};
    for (const Case& c : shifts) {
        Level plain("<SegmentTemplate timescale=\"1\" duration=\"2\" startNumber=\"10\" media=\"$Number$\"/>");
        Level moved("<SegmentTemplate timescale=\"1\" duration=\"2\" startNumber=\"13\" media=\"$Number$\"/>");
        ASSERT_EQ(plain.info.segmentTemplate->ApplyRefresh(moved.info.segmentTemplate.get(), c.shiftNs), 0);
        // Index 3 is the first one the refreshed template still covers: 13 + 3 - 3 = 13, which
        // equals 10 + n.
        for (int32_t n : {3, 5, 8}) {
            int64_t s = 0, e = 0;
            ASSERT_TRUE(plain.info.GetTimeRange(n, &s, &e));
            EXPECT_EQ(plain.info.IndexForTime(s), n) << c.shiftNs;
            // The end is exclusive, so the last nanosecond before it still belongs to segment n.
            EXPECT_EQ(plain.info.IndexForTime(e - 1), n) << c.shiftNs;
            EXPECT_EQ(plain.Url(n), "base/" + std::to_string(10 + n)) << c.shiftNs;
        }
    }
}

TEST(DASHSegmentInfoTest, ValuesThatOverflow) {
    Level huge(
        "<SegmentTemplate timescale=\"1\" duration=\"9223372036854775807\" media=\"$Time$\">"
        "</SegmentTemplate>");
    int64_t s = 0, e = 0;
    ASSERT_TRUE(huge.info.GetTimeRange(3, &s, &e));
    // Three durations of INT64_MAX seconds do not fit in 64 bits, so the start stays at the limit
    // instead of wrapping to a negative time.
    EXPECT_EQ(s, INT64_MAX);
    EXPECT_EQ(huge.info.CountSegments(INT64_MAX), 1);
    EXPECT_EQ(huge.Url(3), "base/9223372036854775807");
    Level zero(
        "<SegmentTemplate timescale=\"0\" media=\"x\"><SegmentTimeline><S d=\"0\" r=\"5\"/>"
        "</SegmentTimeline></SegmentTemplate>");
    // Six segments of no length have the indexes 0 to 5, so a later time gives 6, one past the
    // last, despite the zero timescale.
    EXPECT_EQ(zero.info.IndexForTime(1000), 6);
}

// MPDs ffmpeg writes: the segment URLs name the files it wrote and the times are
// those ffprobe reads from them.
TEST(DASHSegmentInfoTest, SegmentsOfMPDsFfmpegWrote) {
    for (const char* options : {"-use_timeline 1", "-use_timeline 0"}) {
        SCOPED_TRACE(options);
        ScratchDir dir;
        const std::string mpd = dir.File("a.mpd");
        // A key frame every 10 frames at 10 frames a second lets ffmpeg cut exactly each second,
        // which gives four segments. Without B-frames the first packet of a segment also has its
        // earliest presentation time.
        ASSERT_TRUE(
            Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -t 4 -c:v libx264 -g 10 -keyint_min 10 "
                   "-sc_threshold 0 -bf 0 -f dash -seg_duration 1 " +
                   std::string(options) + " '" + mpd + "'"));
        std::ifstream in(mpd);
        std::stringstream ss;
        ss << in.rdbuf();
        // The whole MPD is read, so ParseChild also meets the elements around the template and
        // must return 0 for them.
        Level level(ss.str());
        ASSERT_EQ(level.result, 0);
        ASSERT_TRUE(level.info.segmentTemplate);
        const int32_t count = level.info.CountSegments(4000000000);
        EXPECT_EQ(count, 4);
        UTF8String init(dir.File("").c_str());
        int64_t rs = 0, rl = 0;
        ASSERT_TRUE(level.info.GetURL(-1, &init, level.id.c_str(), level.bandwidth, &rs, &rl));
        const std::vector<uint8_t> head = ReadFile(DashText(init));
        ASSERT_FALSE(head.empty()) << DashText(init);
        for (int32_t n = 0; n < count; ++n) {
            UTF8String url(dir.File("").c_str());
            ASSERT_TRUE(level.info.GetURL(n, &url, level.id.c_str(), level.bandwidth, &rs, &rl));
            // A media segment cannot be probed without the initialization in front of it, so the
            // two are joined into one file.
            std::vector<uint8_t> whole = head;
            const std::vector<uint8_t> segment = ReadFile(DashText(url));
            ASSERT_FALSE(segment.empty()) << DashText(url);
            whole.insert(whole.end(), segment.begin(), segment.end());
            const std::string joined = dir.File("joined.mp4");
            // The temporary stream closes at the end of the statement, so the data is on disk
            // before ProbePackets reads it.
            std::ofstream(joined, std::ios::binary)
                .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
            auto packets = ProbePackets(joined);
            ASSERT_FALSE(packets.empty());
            int64_t start = 0, end = 0;
            ASSERT_TRUE(level.info.GetTimeRange(n, &start, &end));
            // The tolerance is 1 ms, in nanoseconds.
            EXPECT_NEAR(static_cast<double>(start), static_cast<double>(packets.front().ptsNs), 1e6) << n;
            EXPECT_EQ(level.info.IndexForTime(start + 1), n);
        }
    }
}

// With the Time identifier the segment files are named after the media time of
// each segment, which starts where the timeline's first entry says.
TEST(DASHSegmentInfoTest, TimeTemplatesNameTheFilesFfmpegWrote) {
    ScratchDir dir;
    const std::string mpd = dir.File("a.mpd");
    // The offset of 100 s makes the media times start away from zero, so names built from the
    // index times the duration alone would not match.
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -t 4 -c:v libx264 -g 10 -keyint_min 10 -sc_threshold 0 "
               "-bf 0 -output_ts_offset 100 -f dash -seg_duration 1 -use_timeline 1 -use_template 1 "
               "-media_seg_name 'chunk-$RepresentationID$-$Time$.m4s' '" + mpd + "'"));
    std::ifstream in(mpd);
    std::stringstream ss;
    ss << in.rdbuf();
    Level level(ss.str());
    ASSERT_EQ(level.result, 0);
    ASSERT_TRUE(level.info.segmentTemplate && level.info.segmentTemplate->timeline);
    std::set<std::string> written, named;
    for (const auto& f : std::filesystem::directory_iterator(dir.File(""))) {
        const std::string name = f.path().filename().string();
        // The prefix leaves out the MPD and the initialization file.
        if (name.rfind("chunk-", 0) == 0) written.insert(name);
    }
    // Checked before the comparison, so that two empty sets cannot pass as equal.
    ASSERT_EQ(written.size(), 4u);
    const int32_t count = level.info.CountSegments(4000000000);
    for (int32_t n = 0; n < count; ++n) {
        UTF8String url;
        int64_t rs = 0, rl = 0;
        ASSERT_TRUE(level.info.GetURL(n, &url, level.id.c_str(), level.bandwidth, &rs, &rl));
        // A name produced twice would collapse in the set and leave it smaller than the files
        // written.
        named.insert(DashText(url));
    }
    EXPECT_EQ(named, written);
}

}  // namespace
