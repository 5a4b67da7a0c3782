// TTML documents as the WebVTT documents they make: ffmpeg's TTML against ffmpeg's own WebVTT of
// the same subtitles, the timing and text forms of the format written by hand, and damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "mediaengine/captions/WebVTTCues.h"
#include "mediaengine/captions/tests/SubtitledStream.h"
#include "mediaengine/parsers/TTMLDocument.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

// The pointer borrows the string's storage, so it holds only while that string lives unchanged.
// Callers pass size() beside it, since the converter takes a byte count and not a terminated
// string.
const uint8_t* TtmlBytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A refusal comes back as text that cannot equal any document starting with WEBVTT, so a test that
// compares the result alone still fails on a refusal, with a readable message. Tests that expect
// refusals pass ok and read the flag instead.
std::string TtmlConverted(const std::string& ttml, bool* ok = nullptr) {
    std::string out;
    const bool converted = WebVTTDocumentFromTTML(TtmlBytes(ttml), ttml.size(), &out);
    if (ok) *ok = converted;
    return converted ? out : std::string("(refused)");
}

// Binary mode keeps the bytes as ffmpeg wrote them. A file that cannot be opened reads as an empty
// string, not as an error, so callers must check that they got something.
std::string TtmlReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A cue's text as shown: its text nodes, markup and references resolved.
void TtmlPlainText(const WebVTTNode& n, std::string* out) {
    // A node's own text goes in before its children's, so the walk is depth first and keeps
    // reading order. Nodes of other types add nothing themselves, but the text under them still
    // counts.
    if (n.type == kVttText) *out += n.text;
    for (const auto& c : n.children) TtmlPlainText(*c, out);
}

// Times are whole milliseconds so that they compare exactly, without the tolerance that seconds in
// floating point would need.
struct TtmlShownCue {
    int64_t startMs, endMs;
    std::string text;
    bool operator==(const TtmlShownCue& o) const { return startMs == o.startMs && endMs == o.endMs && text == o.text; }
};

// A document that does not parse gives the same empty list as one without cues, so a caller that
// relies on the result has to check its size or compare it with a list known not to be empty.
std::vector<TtmlShownCue> TtmlShown(const std::string& vtt) {
    std::vector<TtmlShownCue> cues;
    auto list = ParseWebVTTDocument(vtt);
    if (!list) return cues;
    for (const auto& c : list->cues) {
        std::string text;
        // When the text yields no tree the cue stays in the list with empty text, so the number of
        // cues and their times are still compared.
        if (auto root = ParseCueText(c->text)) TtmlPlainText(*root, &text);
        // Runs of spaces show as one (WebVTT lays cue text out so; TTML collapses them).
        text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                   text.end());
        // Rounded, not truncated: seconds held as a binary fraction can multiply to just under a
        // whole millisecond, and truncation would then be one off.
        cues.push_back({std::llround(c->start * 1000), std::llround(c->end * 1000), text});
    }
    return cues;
}

// One line for each cue, such as "500-1800 [Hello]", in list order. Comparing these strings checks
// count, order, times and text at once, and a failure prints both lists in readable form.
std::string TtmlDescribe(const std::vector<TtmlShownCue>& cues) {
    std::string d;
    for (const TtmlShownCue& c : cues) d += std::to_string(c.startMs) + "-" + std::to_string(c.endMs) + " [" + c.text + "]\n";
    return d;
}

// Subtitles of our own in SubRip form, turned by ffmpeg into TTML and into WebVTT: what we make of
// the TTML shows the cues ffmpeg's WebVTT shows (times to the millisecond, text as read).
TEST(TTMLDocument, FfmpegsTtmlShowsTheCuesOfFfmpegsWebVtt) {
    const char* subtitles[] = {
        "1\n00:00:00,500 --> 00:00:01,800\nHello there\nsecond line\n\n"
        "2\n00:00:02,000 --> 00:00:03,250\nBye & >  \"quoted\"\n\n",
        // Letters beyond ASCII, and late times.
        "1\n01:02:03,456 --> 01:02:04,001\nd\xc3\xa9j\xc3\xa0 vu \xe2\x98\xba\n\n"
        "2\n10:00:00,000 --> 10:00:00,040\n\xe6\x97\xa5\xe6\x9c\xac\n\n",
        // Cues that overlap, and one that ends where the next begins.
        "1\n00:00:01,000 --> 00:00:04,000\nfirst\n\n2\n00:00:02,000 --> 00:00:03,000\nsecond\n\n"
        "3\n00:00:04,000 --> 00:00:05,000\nthird\n\n",
    };
    ScratchDir dir;
    int index = 0;
    for (const char* srt : subtitles) {
        // The trace takes the index before the next line increments it, so a failure names the
        // same number as the subsN files of that case.
        SCOPED_TRACE(index);
        const std::string base = dir.File("subs" + std::to_string(index++));
        std::ofstream(base + ".srt", std::ios::binary) << srt;
        // Both conversions start from the same SubRip file, so the two results describe the same
        // cues. With -nostdin ffmpeg leaves the test's input alone, and -y lets it overwrite
        // without asking.
        ASSERT_TRUE(captiontest::Shell("ffmpeg -nostdin -v error -y -i '" + base + ".srt' -f ttml '" + base + ".ttml'"));
        ASSERT_TRUE(captiontest::Shell("ffmpeg -nostdin -v error -y -i '" + base + ".srt' -f webvtt '" + base + ".vtt'"));
        const std::string ttml = TtmlReadText(base + ".ttml");
        EXPECT_TRUE(LooksLikeTTML(TtmlBytes(ttml), ttml.size()));
        bool ok = false;
        const std::string ours = TtmlConverted(ttml, &ok);
        ASSERT_TRUE(ok) << ttml;
        const std::vector<TtmlShownCue> expected = TtmlShown(TtmlReadText(base + ".vtt")), got = TtmlShown(ours);
        // Without this check two empty lists would compare equal, and the test would pass having
        // compared nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(TtmlDescribe(got), TtmlDescribe(expected)) << ours;
    }
}

// Both arguments are pasted in unescaped: inside must be XML content, and parameters must be
// attributes for the root element. The tts and ttp prefixes are declared here, so cases can use
// them freely; a case that needs other prefixes on its root writes the whole document itself.
std::string TtmlOf(const std::string& inside, const std::string& parameters = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tt xmlns=\"http://www.w3.org/ns/ttml\" "
           "xmlns:tts=\"http://www.w3.org/ns/ttml#styling\" xmlns:ttp=\"http://www.w3.org/ns/ttml#parameter\" " +
           parameters + ">\n" + inside + "\n</tt>\n";
}

// Times add up through the containers: 1 s of body, 10 s of div and 1 s of paragraph begin a cue
// at 12 s. In a sequence, a begin counts from the end of the paragraph before, so 0.5 s after A's
// end at 1 s is 1.5 s. A span's own times split its paragraph, giving one cue for each stretch in
// which the shown text stays the same. An unreadable begin counts as none: C starts at 0, while a
// paragraph without a usable end gives no cue.
TEST(TTMLDocument, TimingTextAndStylesAsWritten) {
    // Frame times divide by the effective rate: 12 frames at 25 are 0.48 s. With the multiplier
    // 1000/1001 the rate is about 29.97, so 30 frames last 1.001 s; one sub-frame of two is half a
    // frame, about 0.01668 s, and 2.01668 s is written as 2.016, cut and not rounded. In text, an
    // unknown reference stays visible as literal characters, its ampersand escaped.
    const struct {
        const char* label;
        std::string ttml;
        const char* webvtt;  // after the "WEBVTT\n\n" header
    } cases[] = {
        {"offset times and a duration",
         TtmlOf("<body><div><p begin=\"1.5s\" dur=\"500ms\">A</p><p begin=\"0.05m\" end=\"0.001h\">B</p></div></body>"),
         "00:00:01.500 --> 00:00:02.000\nA\n\n00:00:03.000 --> 00:00:03.600\nB\n\n"},
        {"frames at 25 a second",
         TtmlOf("<body><p begin=\"00:00:01:12\" end=\"00:00:02:00\">A</p></body>", "ttp:frameRate=\"25\""),
         "00:00:01.480 --> 00:00:02.000\nA\n\n"},
        {"frames with a multiplier and sub-frames",
         TtmlOf("<body><p begin=\"30f\" end=\"00:00:02:00.1\">A</p></body>",
            "ttp:frameRate=\"30\" ttp:frameRateMultiplier=\"1000 1001\" ttp:subFrameRate=\"2\""),
         "00:00:01.001 --> 00:00:02.016\nA\n\n"},
        {"ticks", TtmlOf("<body><p begin=\"15000000t\" end=\"25000000t\">A</p></body>", "ttp:tickRate=\"10000000\""),
         "00:00:01.500 --> 00:00:02.500\nA\n\n"},
        {"times within a div that begins later",
         TtmlOf("<body begin=\"1s\"><div begin=\"10s\"><p begin=\"1s\" end=\"2s\">A</p></div></body>"),
         "00:00:12.000 --> 00:00:13.000\nA\n\n"},
        {"a sequence of paragraphs",
         TtmlOf("<body><div timeContainer=\"seq\"><p dur=\"1s\">A</p><p begin=\"0.5s\" dur=\"2s\">B</p></div></body>"),
         "00:00:00.000 --> 00:00:01.000\nA\n\n00:00:01.500 --> 00:00:03.500\nB\n\n"},
        {"a span timed inside its paragraph",
         TtmlOf("<body><p begin=\"0s\" end=\"4s\">X <span begin=\"2s\" end=\"3s\">Y</span></p></body>"),
         "00:00:00.000 --> 00:00:02.000\nX\n\n00:00:02.000 --> 00:00:03.000\nX Y\n\n00:00:03.000 --> 00:00:04.000\nX\n\n"},
        {"an end past the body's is cut there",
         TtmlOf("<body end=\"5s\"><div><p begin=\"4s\" end=\"6s\">A</p><p begin=\"7s\" end=\"8s\">B</p></div></body>"),
         "00:00:04.000 --> 00:00:05.000\nA\n\n"},
        {"styles by reference and inline",
         TtmlOf("<head><styling><style xml:id=\"it\" tts:fontStyle=\"italic\"/><style xml:id=\"both\" style=\"it\" "
            "tts:fontWeight=\"bold\"/></styling></head><body><p begin=\"0s\" end=\"1s\" style=\"it\">slanted "
            "<span tts:fontWeight=\"bold\">heavy</span> <span tts:textDecoration=\"underline\" "
            "tts:fontStyle=\"normal\">under</span></p><p begin=\"1s\" end=\"2s\" style=\"both\">two</p></body>"),
         "00:00:00.000 --> 00:00:01.000\n<i>slanted</i> <b><i>heavy</i></b> <u>under</u>\n\n"
         "00:00:01.000 --> 00:00:02.000\n<b><i>two</i></b>\n\n"},
        {"references, markup-like text and line breaks",
         TtmlOf("<body><p begin=\"0s\" end=\"1s\">  a &amp; &lt;b&gt;\n   &#233;&#x263A;<br/>next   line &unknown; "
            "--&gt;</p></body>"),
         "00:00:00.000 --> 00:00:01.000\na &amp; &lt;b&gt; \xc3\xa9\xe2\x98\xba\nnext line &amp;unknown; --&gt;\n\n"},
        {"preserved space keeps its lines (spaces at their edges go, as WebVTT shows them)",
         TtmlOf("<body><p begin=\"0s\" end=\"1s\" xml:space=\"preserve\">one\n  two</p></body>"),
         "00:00:00.000 --> 00:00:01.000\none\ntwo\n\n"},
        {"prefixed names, metadata inside a paragraph, an empty paragraph",
         "<tt:tt xmlns:tt=\"http://www.w3.org/ns/ttml\" xmlns:ttm=\"http://www.w3.org/ns/ttml#metadata\"><tt:body>"
         "<tt:div><tt:p begin=\"2s\" end=\"3s\"><ttm:desc>not shown</ttm:desc>shown</tt:p>"
         "<tt:p begin=\"3s\" end=\"4s\">  </tt:p><tt:p begin=\"4s\" end=\"5s\"/></tt:div></tt:body></tt:tt>",
         "00:00:02.000 --> 00:00:03.000\nshown\n\n"},
        {"no end anywhere, and unreadable times, give no cue",
         TtmlOf("<body><p begin=\"1s\">A</p><p begin=\"soon\" end=\"later\">B</p><p begin=\"99999999999h\" "
            "end=\"1s\">C</p></body>"),
         "00:00:00.000 --> 00:00:01.000\nC\n\n"},
        {"cues come in order of their start",
         TtmlOf("<body><div><p begin=\"5s\" end=\"6s\">late</p></div><div><p begin=\"1s\" end=\"2s\">early</p></div>"
            "</body>"),
         "00:00:01.000 --> 00:00:02.000\nearly\n\n00:00:05.000 --> 00:00:06.000\nlate\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The whole document is compared, blank lines included, so an additional cue or a
        // different order fails too.
        EXPECT_EQ(TtmlConverted(c.ttml), std::string("WEBVTT\n\n") + c.webvtt);
    }
}

TEST(TTMLDocument, TimeExpressions) {
    // Frames and sub-frames combine before dividing: 15.1 with two sub-frames is 15.5 frames, and
    // 15.5 / 30 is 0.516666667 s, rounded to the nanosecond. Hours take two digits or more,
    // minutes and seconds exactly two and below 60. A number without a unit is refused, as is
    // 9999999999999h, whose nanoseconds, about 3.6e25, exceed a 64-bit integer.
    const struct {
        const char* text;
        double frameRate, subFrameRate, tickRate;
        int64_t ns;  // -1: refused
    } cases[] = {
        {"00:00:01.5", 30, 1, 1, 1500000000},
        {"12:34:56", 30, 1, 1, (12 * 3600 + 34 * 60 + 56) * 1000000000LL},
        {"100:00:00.001", 30, 1, 1, 360000001000000LL},
        {"00:00:00:15", 30, 1, 1, 500000000},
        {"00:00:00:15.1", 30, 2, 1, 516666667},
        {"2.5s", 30, 1, 1, 2500000000},
        {"250ms", 30, 1, 1, 250000000},
        {"1.5m", 30, 1, 1, 90000000000},
        {"0.5h", 30, 1, 1, 1800000000000},
        {"45f", 30, 1, 1, 1500000000},
        {"90000t", 30, 1, 90000, 1000000000},
        {" 1s ", 30, 1, 1, 1000000000},
        {"1", 30, 1, 1, -1},
        {"1.s", 30, 1, 1, -1},
        {"1:00:00", 30, 1, 1, -1},
        {"00:0:00", 30, 1, 1, -1},
        {"00:00:0", 30, 1, 1, -1},
        {"00:60:00", 30, 1, 1, -1},
        {"1.5:00:00", 30, 1, 1, -1},
        {"-1s", 30, 1, 1, -1},
        {"1sx", 30, 1, 1, -1},
        {"1e3s", 30, 1, 1, -1},
        {"9999999999999h", 30, 1, 1, -1},
        {"", 30, 1, 1, -1},
        {"indefinite", 30, 1, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t ns = -1;
        const bool ok = ParseTTMLTime(c.text, c.frameRate, c.subFrameRate, c.tickRate, &ns);
        // The sign of the expected value doubles as the verdict: -1 stands for a refusal, and zero
        // would count as an accepted time.
        EXPECT_EQ(ok, c.ns >= 0);
        if (ok) EXPECT_EQ(ns, c.ns);
    }
}

// Damaged and hostile documents are refused or give what they hold; none crashes or runs away.
TEST(TTMLDocument, DamagedDocumentsAreRefusedOrGiveWhatTheyHold) {
    const std::string good = TtmlOf("<body><div><p begin=\"0s\" end=\"1s\">A</p><p begin=\"1s\" end=\"2s\">B</p></div></body>");
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "<div>";
    deep = TtmlOf("<body>" + deep + "<p begin=\"0s\" end=\"1s\">A</p></body>");
    std::string many;
    // Paragraph i runs from second i to i + 1, so none overlap and each should become exactly one
    // cue; the count at the end of the test relies on that.
    for (int i = 0; i < 20000; ++i) many += "<p begin=\"" + std::to_string(i) + "s\" dur=\"1s\">x</p>";
    // A long text under spans timed one after another: every cue repeats it.
    std::string repeated = "<p begin=\"0s\" end=\"9999s\">" + std::string(100000, 'y');
    // Each span's start or end changes the shown text and so begins a new cue that repeats the
    // 100000 letters. 3000 such cues would need about 300 MB, far beyond the limit checked below,
    // so the converter has to stop early.
    for (int i = 0; i < 3000; ++i)
        repeated += "<span begin=\"" + std::to_string(i) + "s\" end=\"" + std::to_string(i + 1) + "s\">z</span>";
    repeated = TtmlOf("<body>" + repeated + "</p></body>");
    // The flag states only whether the conversion succeeds, not which cues come out: a root alone
    // is accepted though it holds none. The first cut ends inside the quoted end value, just after
    // its 1; the second closes every element but the root.
    const struct {
        const char* label;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"a WebVTT document", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nA\n", false},
        {"another XML document", "<?xml version=\"1.0\"?><MPD><Period/></MPD>", false},
        {"empty", "", false},
        {"cut inside a tag", good.substr(0, good.find("end=") + 6), false},
        {"cut before the root ends", good.substr(0, good.rfind("</tt>")), false},
        {"tags that do not match", TtmlOf("<body><div><p begin=\"0s\" end=\"1s\">A</div></p></body>"), false},
        {"nested ten thousand deep", deep, false},
        {"twenty thousand paragraphs", TtmlOf("<body><div>" + many + "</div></body>"), true},
        {"a root alone", TtmlOf(""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool ok = false;
        const std::string out = TtmlConverted(c.bytes, &ok);
        // The message shows at most 200 characters, since the document of twenty thousand cues
        // would flood the log.
        EXPECT_EQ(ok, c.accepted) << out.substr(0, 200);
    }
    bool bounded = false;
    EXPECT_LT(TtmlConverted(repeated, &bounded).size(), size_t(32) << 20);
    // The size check alone would also pass for a refusal, whose placeholder text is short. This
    // one requires that the oversized document is accepted with bounded output.
    EXPECT_TRUE(bounded);
    // Every cut of a good document is refused or gives whole cues of it.
    for (size_t n = 0; n < good.size(); ++n) {
        bool ok = false;
        const std::string out = TtmlConverted(good.substr(0, n), &ok);
        // Searching backwards from position 0 tests the prefix only. The last cut drops just the
        // final newline, so it leaves a complete document.
        if (ok) EXPECT_EQ(out.rfind("WEBVTT\n\n", 0), 0u);
    }
    bool ok = false;
    const std::string twenty = TtmlConverted(TtmlOf("<body><div>" + many + "</div></body>"), &ok);
    // Acceptance alone would not show cues lost to a limit on the output, so the result is parsed
    // again and counted.
    EXPECT_EQ(TtmlShown(twenty).size(), 20000u);
}

}  // namespace
