// Cues in fragmented MP4 as the WebVTT document they make: the tests' own writer's sections and
// segments (whose sample times ffprobe reads, see CaptionStreamTest), WebVTT samples and TTML
// samples (ffmpeg's TTML documents), and damaged forms of them.
#include <gtest/gtest.h>

#include <string>

#include "mediaengine/captions/tests/SubtitledStream.h"
#include "mediaengine/parsers/WebVTTBoxes.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

using captiontest::wvtt::Cue;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

WebVTTTrackHeader HeaderOf(const std::string& init) {
    WebVTTTrackHeader h;
    EXPECT_TRUE(ReadWebVTTTrackHeader(Bytes(init), init.size(), &h));
    return h;
}

TEST(WebVTTBoxes, FragmentsGiveTheirCuesWithTheSampleTimes) {
    const std::string init = captiontest::wvtt::Init();
    const WebVTTTrackHeader h = HeaderOf(init);
    EXPECT_EQ(h.timescale, 1000u);
    EXPECT_EQ(h.trackId, 1u);
    EXPECT_TRUE(LooksLikeIsoBmff(Bytes(init), init.size()));
    EXPECT_FALSE(HasMovieFragment(Bytes(init), init.size()));
    const std::vector<Cue> cues = {{500, 1800, "HELLO"}, {1900, 2600, "TWO\nLINES"}, {3700000, 3700250, "LATE"}};
    struct Case {
        int64_t from, to;
        const char* document;
    } cases[] = {
        {0, 2000,
         "WEBVTT\n\n00:00:00.500 --> 00:00:01.800 line:85%\nHELLO\n\n00:00:01.900 --> 00:00:02.000 line:85%\nTWO\nLINES\n\n"},
        // A cue over a segment's start is cut there, as packagers cut it.
        {2000, 4000, "WEBVTT\n\n00:00:02.000 --> 00:00:02.600 line:85%\nTWO\nLINES\n\n"},
        {3600000, 3702000, "WEBVTT\n\n01:01:40.000 --> 01:01:40.250 line:85%\nLATE\n\n"},
        {5000, 6000, "WEBVTT\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string segment = captiontest::wvtt::Segment(1, c.from, c.to, cues);
        EXPECT_TRUE(LooksLikeIsoBmff(Bytes(segment), segment.size()));
        EXPECT_TRUE(HasMovieFragment(Bytes(segment), segment.size()));
        std::string document;
        ASSERT_TRUE(WebVTTDocumentFromFragments(Bytes(segment), segment.size(), h, &document));
        EXPECT_EQ(document, c.document);
        // A file that holds the section and its fragment reads the same.
        const std::string whole = init + segment;
        WebVTTTrackHeader own;
        ASSERT_TRUE(ReadWebVTTTrackHeader(Bytes(whole), whole.size(), &own));
        ASSERT_TRUE(WebVTTDocumentFromFragments(Bytes(whole), whole.size(), own, &document));
        EXPECT_EQ(document, c.document);
    }
    // Without the track's header the fragments cannot be timed.
    const std::string segment = captiontest::wvtt::Segment(1, 0, 2000, cues);
    std::string document;
    EXPECT_FALSE(WebVTTDocumentFromFragments(Bytes(segment), segment.size(), WebVTTTrackHeader(), &document));
    WebVTTTrackHeader none;
    EXPECT_FALSE(ReadWebVTTTrackHeader(Bytes(segment), segment.size(), &none));
    EXPECT_FALSE(none.present);
}

// "stpp" tracks: each sample is a TTML document, its times from the track's start; what it says
// shows over its sample's time only. A document timed from its own sample (as Smooth Streaming
// writes them) is placed at the sample.
TEST(WebVTTBoxes, TtmlSamplesGiveTheirCuesOverTheSampleTimes) {
    ScratchDir dir;
    const std::string init = captiontest::wvtt::Init(true);
    const WebVTTTrackHeader h = HeaderOf(init);
    EXPECT_TRUE(h.ttml);
    EXPECT_FALSE(HeaderOf(captiontest::wvtt::Init()).ttml);
    const std::vector<Cue> cues = {{500, 1800, "HELLO"}, {1900, 2600, "TWO\nLINES"}, {3700000, 3700250, "LATE"}};
    const std::string ownTimes =
        "<?xml version=\"1.0\"?><tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div>"
        "<p begin=\"0.5s\" end=\"1s\">OWN</p></div></body></tt>";
    struct Case {
        int64_t from, to;
        std::string document;  // empty: ffmpeg's of the cues over the time
        const char* expected;
    } cases[] = {
        {0, 2000, "",
         "WEBVTT\n\n00:00:00.500 --> 00:00:01.800\nHELLO\n\n00:00:01.900 --> 00:00:02.000\nTWO\nLINES\n\n"},
        {2000, 4000, "", "WEBVTT\n\n00:00:02.000 --> 00:00:02.600\nTWO\nLINES\n\n"},
        {3600000, 3702000, "", "WEBVTT\n\n01:01:40.000 --> 01:01:40.250\nLATE\n\n"},
        {5000, 6000, "", "WEBVTT\n\n"},
        {10000, 12000, ownTimes, "WEBVTT\n\n00:00:10.500 --> 00:00:11.000\nOWN\n\n"},
        // Not a document: nothing, the next sample still counts.
        {0, 1000, "not xml", "WEBVTT\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string document =
            c.document.empty() ? captiontest::TtmlDocument(dir.path(), cues, c.from, c.to) : c.document;
        ASSERT_FALSE(document.empty());
        const std::string segment = captiontest::wvtt::Fragment(1, c.from, {{c.to - c.from, document}});
        std::string converted;
        ASSERT_TRUE(WebVTTDocumentFromFragments(Bytes(segment), segment.size(), h, &converted));
        EXPECT_EQ(converted, c.expected);
    }
    // Two samples in one fragment, each shown over its own time.
    const std::string first = captiontest::TtmlDocument(dir.path(), cues, 0, 1000);
    const std::string second = captiontest::TtmlDocument(dir.path(), cues, 1000, 2000);
    const std::string two = captiontest::wvtt::Fragment(1, 0, {{1000, first}, {1000, second}});
    std::string converted;
    ASSERT_TRUE(WebVTTDocumentFromFragments(Bytes(two), two.size(), h, &converted));
    EXPECT_EQ(converted,
              "WEBVTT\n\n00:00:00.500 --> 00:00:01.000\nHELLO\n\n00:00:01.000 --> 00:00:01.800\nHELLO\n\n"
              "00:00:01.900 --> 00:00:02.000\nTWO\nLINES\n\n");

    // Cut and damaged: at most the cues there are, never a read outside the bytes.
    const std::string segment =
        captiontest::wvtt::Fragment(1, 0, {{2000, captiontest::TtmlDocument(dir.path(), cues, 0, 2000)}});
    auto cueCount = [](const std::string& d) {
        size_t n = 0;
        for (size_t at = d.find("-->"); at != std::string::npos; at = d.find("-->", at + 1)) ++n;
        return n;
    };
    for (size_t cut = 0; cut <= segment.size(); ++cut) {
        const std::string part = segment.substr(0, cut);
        if (WebVTTDocumentFromFragments(Bytes(part), part.size(), h, &converted)) EXPECT_LE(cueCount(converted), 2u);
    }
    for (size_t i = 0; i < segment.size(); ++i) {
        for (uint8_t value : {uint8_t(0), uint8_t(0x3C), uint8_t(0xFF)}) {
            std::string damaged = segment;
            damaged[i] = char(value);
            if (WebVTTDocumentFromFragments(Bytes(damaged), damaged.size(), h, &converted))
                EXPECT_LE(cueCount(converted), 4u);
        }
    }
}

// Every cut of a section and a segment, and every byte of them replaced: a header or none, a
// document of at most the cues there are, never a read outside the bytes (the sanitizer build
// checks) or a document larger than what its bytes can hold.
TEST(WebVTTBoxes, CutAndDamagedBoxesGiveAtMostTheirCues) {
    const std::string init = captiontest::wvtt::Init();
    const WebVTTTrackHeader h = HeaderOf(init);
    const std::string segment =
        captiontest::wvtt::Segment(1, 0, 2000, {{500, 1800, "HELLO"}, {1800, 1900, "AGAIN"}});
    auto cueCount = [](const std::string& d) {
        size_t n = 0;
        for (size_t at = d.find("-->"); at != std::string::npos; at = d.find("-->", at + 1)) ++n;
        return n;
    };
    std::string document;
    for (size_t cut = 0; cut <= segment.size(); ++cut) {
        const std::string part = segment.substr(0, cut);
        if (WebVTTDocumentFromFragments(Bytes(part), part.size(), h, &document)) EXPECT_LE(cueCount(document), 2u);
    }
    for (size_t cut = 0; cut <= init.size(); ++cut) {
        WebVTTTrackHeader header;
        ReadWebVTTTrackHeader(Bytes(init), cut, &header);
    }
    for (size_t i = 0; i < segment.size(); ++i) {
        for (uint8_t value : {uint8_t(0), uint8_t(0x01), uint8_t(0x7F), uint8_t(0xFF)}) {
            std::string damaged = segment;
            damaged[i] = char(value);
            if (WebVTTDocumentFromFragments(Bytes(damaged), damaged.size(), h, &document)) {
                EXPECT_LE(cueCount(document), damaged.size() / 8);
            }
            std::string section = init;
            if (i < section.size()) {
                section[i] = char(value);
                WebVTTTrackHeader header;
                ReadWebVTTTrackHeader(Bytes(section), section.size(), &header);
            }
        }
    }
}

}  // namespace
