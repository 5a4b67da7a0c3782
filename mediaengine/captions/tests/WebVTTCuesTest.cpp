/*
 * Feeds the WebVTT parser small inputs from the bottom up: single timestamps, timing lines with
 * settings, whole documents, the node trees of cue text, and finally a file that ffmpeg converts
 * from SubRip. Expected values sit in tables or next to the input, and the table rows print their
 * own text or index on failure. The tests share no state and can run in any order. The last one
 * needs ffmpeg on the search path and a writable temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "mediaengine/captions/WebVTTCues.h"

namespace {

TEST(WebVTTCuesTest, Timestamps) {
    // Minutes and seconds must stay below 60 and the fraction needs exactly three digits, while
    // hours are optional and may have one digit or three: 123:00:00.001 is 123 * 3600 + 0.001 =
    // 442800.001.
    struct Case {
        const char* text;
        bool ok;
        double seconds;
    } cases[] = {
        {"00:01.000", true, 1.0},
        {"1:00:01.000", true, 3601.0},
        {"60:01.000", false, 0},
        {"00:60.000", false, 0},
        {"00:01.00", false, 0},
        {"00:02.500", true, 2.5},
        {"123:00:00.001", true, 442800.001},
        {"00:00:01.0000", false, 0},
    };
    for (const Case& c : cases) {
        size_t p = 0;
        double s = -1;
        EXPECT_EQ(ParseWebVTTTimestamp(c.text, &p, &s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(s, c.seconds) << c.text;
        }
    }
}

TEST(WebVTTCuesTest, TimingLinesAndSettings) {
    WebVTTCue cue;
    ASSERT_TRUE(ParseTimingLine("00:01.000 --> 00:02.500", &cue));
    EXPECT_DOUBLE_EQ(cue.start, 1.0);
    EXPECT_DOUBLE_EQ(cue.end, 2.5);
    struct Case {
        const char* settings;
        int32_t line;
        uint8_t snap, lineAuto;
        int32_t position;
        uint8_t align, vertical;
    } cases[] = {
        {"line:-1", -1, 1, 0, -1, 0, 0},
        {"line:50%", 50, 0, 0, -1, 0, 0},
        {"line:50%,end", 0, 1, 1, -1, 0, 0},
        {"position:101%", 0, 1, 1, -1, 0, 0},
        {"position:30% align:start vertical:rl", 0, 1, 1, 30, 1, 1},
        {"align:center", 0, 1, 1, -1, 0, 0},
        {"align:right vertical:up :x y:", 0, 1, 1, -1, 4, 0},
    };
    for (const Case& c : cases) {
        WebVTTCue k;
        ASSERT_TRUE(ParseTimingLine(std::string("00:01.000 --> 00:02.000 ") + c.settings, &k)) << c.settings;
        EXPECT_EQ(k.line, c.line) << c.settings;
        EXPECT_EQ(k.snapToLines, c.snap) << c.settings;
        EXPECT_EQ(k.lineAuto, c.lineAuto) << c.settings;
        EXPECT_EQ(k.position, c.position) << c.settings;
        EXPECT_EQ(k.align, c.align) << c.settings;
        EXPECT_EQ(k.vertical, c.vertical) << c.settings;
    }
    // A short arrow or a missing end time fails the whole line, unlike a bad setting.
    WebVTTCue bad;
    EXPECT_FALSE(ParseTimingLine("00:01.000 -> 00:02.000", &bad));
    EXPECT_FALSE(ParseTimingLine("00:01.000 -->", &bad));
}

TEST(WebVTTCuesTest, DocumentsAndTheirCues) {
    using namespace std::string_literals;
    // The s suffix gives the string the literal's full length; as a plain C string it would end at
    // the NUL inside the last payload.
    const std::string doc =
        "WEBVTT\r\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\r\n\r\n"
        "NOTEs are skipped\nup to the empty line\n\n"
        "intro\n00:00:01.000 --> 00:00:02.000\nfirst\nline two\n"
        "00:03.000 --> 00:04.000 line:0\nsecond, no empty line before\n\n"
        "99:99.999 --> 00:05.000\ndropped payload\n00:06.000 --> 00:07.000\nthird\n\n"
        "lonely id\n\n"
        "00:08.000 --> 00:09.000\nfo\0urth\n"s;
    auto list = ParseWebVTTDocument(doc);
    // MPEG-TS timestamps tick 90000 times a second, so 900000 is 10 s, and local time 0 less 10
    // gives -10.
    EXPECT_DOUBLE_EQ(list->timeOffset, -10.0);
    // The note, the block timed 99:99.999 and the identifier without a timing line yield no cue. A
    // timing line ends the block before it even without an empty line, which is how the second and
    // third cues are found.
    ASSERT_EQ(list->cues.size(), 4u);
    EXPECT_EQ(list->cues[0]->identifier, "intro");
    EXPECT_EQ(list->cues[0]->text, "first\nline two");
    EXPECT_EQ(list->cues[1]->text, "second, no empty line before");
    EXPECT_EQ(list->cues[1]->lineAuto, 0);
    EXPECT_EQ(list->cues[2]->text, "third");
    EXPECT_DOUBLE_EQ(list->cues[2]->start, 6.0);
    EXPECT_DOUBLE_EQ(list->cues[3]->start, 8.0);
    EXPECT_EQ(list->cues[3]->text, "fourth") << "NULs are removed";
    for (const auto& c : list->cues) EXPECT_EQ(c->owner, list.get());
    EXPECT_TRUE(ParseWebVTTDocument("WEBVTT\n")->cues.empty());
    EXPECT_TRUE(ParseWebVTTDocument("")->cues.empty());
}

TEST(WebVTTCuesTest, CueTextTrees) {
    auto amp = ParseCueText("a &amp; b &foo; c & d");
    ASSERT_EQ(amp->children.size(), 1u);
    EXPECT_EQ(amp->children[0]->text, "a & b &foo; c & d");
    // The root's children are, in order: voice, a space, bold, timestamp, the text "later", ruby
    // and the text "x". The indexes below rely on the single space having a node of its own.
    auto voice = ParseCueText("<v Roger>Hi</v> <b>bold<i>both</i></b><00:01.500>later<ruby>k<rt>r</ruby>x");
    ASSERT_GE(voice->children.size(), 5u);
    const WebVTTNode* v = voice->children[0].get();
    EXPECT_EQ(v->type, kVttVoice);
    EXPECT_EQ(v->text, "Roger");
    ASSERT_EQ(v->children.size(), 1u);
    EXPECT_EQ(v->children[0]->text, "Hi");
    const WebVTTNode* b = voice->children[2].get();
    EXPECT_EQ(b->type, kVttBold);
    ASSERT_EQ(b->children.size(), 2u);
    EXPECT_EQ(b->children[1]->type, kVttItalic);
    EXPECT_EQ(voice->children[3]->type, kVttTimestamp);
    EXPECT_DOUBLE_EQ(voice->children[3]->time, 1.5);
    const WebVTTNode* ruby = voice->children[5].get();
    EXPECT_EQ(ruby->type, kVttRuby);
    EXPECT_EQ(voice->children.back()->text, "x") << "</ruby> inside rt closes both";
}

// Spans nest 64 deep at most: deeper start tags are ignored, so a cue of a
// downloaded file that is nothing but "<b>" cannot nest the tree without end.
TEST(WebVTTCuesTest, SpansNestSixtyFourDeepAtMost) {
    // Of the 300000 start tags 299936 get no node, yet the tags balance, so the italic span must
    // come out as a sibling of the outermost bold.
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "<b>";
    text += "deep";
    for (int i = 0; i < 300000; ++i) text += "</b>";
    text += "<i>after</i>";
    auto root = ParseCueText(text);
    int depth = 0;
    const WebVTTNode* n = root.get();
    while (!n->children.empty() && n->children[0]->type == kVttBold) n = n->children[0].get(), ++depth;
    EXPECT_EQ(depth, 64);
    ASSERT_EQ(n->children.size(), 1u);
    EXPECT_EQ(n->children[0]->text, "deep");
    // The end tags climb back out: what follows is under the root again.
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[1]->type, kVttItalic);
    ASSERT_EQ(root->children[1]->children.size(), 1u);
    EXPECT_EQ(root->children[1]->children[0]->text, "after");
}

// Cues ffmpeg writes from a SubRip file of ours are the SubRip file's.
TEST(WebVTTCuesTest, CuesOfADocumentFfmpegWrote) {
    const auto dir = std::filesystem::temp_directory_path() / ("kestrel-vtt-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Cue {
        double start, end;
        const char* text;
    } cues[] = {{0.5, 1.25, "Hello"}, {2.0, 3.5, "Two\nlines"}, {3600.001, 3601.999, "An hour in"}};
    {
        // The enclosing scope closes the stream, and so flushes the file, before ffmpeg opens it.
        std::ofstream srt(dir / "in.srt");
        int n = 1;
        for (const Cue& c : cues) {
            auto stamp = [](double t) {
                // Times such as 3601.999 have no exact binary form, so truncating could lose a
                // millisecond. Rounded, it is 3601999 ms and prints as 01:00:01,999, with SubRip's
                // comma.
                const long ms = std::lround(t * 1000);
                char b[32];
                snprintf(b, sizeof b, "%02ld:%02ld:%02ld,%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                         ms % 1000);
                return std::string(b);
            };
            srt << n++ << "\n" << stamp(c.start) << " --> " << stamp(c.end) << "\n" << c.text << "\n\n";
        }
    }
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + (dir / "in.srt").string() + "' -f webvtt '" +
                                (dir / "out.vtt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir / "out.vtt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto list = ParseWebVTTDocument(ss.str());
    ASSERT_EQ(list->cues.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Both formats store whole milliseconds, so half of one is tolerance enough.
        EXPECT_NEAR(list->cues[i]->start, cues[i].start, 0.0005) << i;
        EXPECT_NEAR(list->cues[i]->end, cues[i].end, 0.0005) << i;
        EXPECT_EQ(list->cues[i]->text, cues[i].text) << i;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
