#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/HLSPlaylistParser.h"
#include "mediaengine/manifests/HLSPlaylistSink.h"
#include "mediaengine/manifests/HLSRecords.h"
#include "mediaengine/manifests/HLSSegmentSet.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/PlaylistCollector.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

// Copies by length, so the text needs no terminating zero.
std::string HlsText(const UTF8String& s) { return std::string(s.data, s.length); }
UTF8String HlsUtf8(const std::string& s) { return UTF8String(s.size(), s.data()); }

// Outlives the parser that filled it. The -1 defaults differ from both 0 and 12, so a result that
// was never stored cannot pass for a success or for an expected failure.
struct Parsed {
    PlaylistCollector sink;
    int32_t result = -1;
    HLSStartInfo start;
    int64_t prerollStart = -1;
};

std::unique_ptr<Parsed> ParseText(const std::string& text, bool master = false, int32_t renditionType = 0,
                                  const HLSTagSubscriptions* subscriptions = nullptr, bool keepQuery = false,
                                  const std::string& url = "") {
    auto out = std::make_unique<Parsed>();
    if (!url.empty()) out->sink.url = HlsUtf8(url);
    HLSPlaylistParser parser(nullptr, &out->sink, text.data(), static_cast<int64_t>(text.size()), subscriptions,
                             keepQuery);
    out->result = parser.Parse(out->sink.url, master, renditionType);
    // The parser is a local and dies on return, so what it holds itself has to be copied out here.
    out->start = parser.start;
    out->prerollStart = parser.prerollStart;
    return out;
}

// A comma inside quotes belongs to the value, and names are matched by case. In the glued list no
// comma follows the closing quote of NAME, so NAME is still found but nothing behind it is.
TEST(HLSAttributesTest, AttributeLookups) {
    const UTF8String key = HlsUtf8("#EXT-X-KEY:METHOD=AES-128,URI=\"k?a=1,b=2\"");
    EXPECT_EQ(HlsText(FindAttribute(key, "METHOD")), "AES-128");
    EXPECT_EQ(HlsText(FindAttribute(key, "URI")), "k?a=1,b=2");
    EXPECT_EQ(HlsText(FindAttribute(key, "method")), "");
    const UTF8String glued = HlsUtf8("#EXT-X-MEDIA:NAME=\"a\"TYPE=AUDIO,GROUP-ID=g");
    EXPECT_EQ(HlsText(FindAttribute(glued, "NAME")), "a");
    EXPECT_EQ(HlsText(FindAttribute(glued, "GROUP-ID")), "");
    UTF8String name, value;
    const UTF8String cue = HlsUtf8("#EXT-X-CUE:ID=7,URL=\"x,y\",EMPTY=");
    // The scan starts at index 10, the colon after the ten characters of "#EXT-X-CUE". Each call
    // returns the position to pass to the next one, and -1 when there is no further pair.
    int64_t at = ParseAttributeList(cue, 10, &name, &value);
    EXPECT_EQ(HlsText(name), "ID");
    EXPECT_EQ(HlsText(value), "7");
    at = ParseAttributeList(cue, at, &name, &value);
    EXPECT_EQ(HlsText(name), "URL");
    EXPECT_EQ(HlsText(value), "x,y");
    EXPECT_EQ(ParseAttributeList(cue, at, &name, &value), -1) << "an empty value ends the list";
}

TEST(HLSAttributesTest, ResolutionsAndDates) {
    int32_t w = 0, h = 0;
    EXPECT_EQ(ParseResolution(HlsUtf8("1280x720"), &w, &h), 0);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // The separator has to be a lowercase x.
    EXPECT_EQ(ParseResolution(HlsUtf8("1280X720"), &w, &h), 12);
    // The width is stored before the height is read, so a failed call can still have changed the
    // first output. Callers must go by the result and not by the values.
    EXPECT_EQ(ParseResolution(HlsUtf8("640x"), &w, &h), 12);
    EXPECT_EQ(w, 640) << "the width is kept";
    // The first two rows are the same instant: 14:54:23 at +08:00 is 06:54:23 UTC, and the
    // fraction .031 is dropped. That is 24863 seconds after the midnight in the third row,
    // 1266537600. A negative offset is added instead, so -01:30 puts 5400 seconds on top.
    struct Case {
        const char* text;
        int32_t result;
        int64_t seconds;
    } cases[] = {
        {"2010-02-19T14:54:23.031+08:00", 0, 1266562463},
        {"2010-02-19T06:54:23Z", 0, 1266562463},
        {"2010-02-19", 0, 1266537600},
        {"2010-W07", 12, 0},
        {"2010-13-01", 12, 0},
        {"2026-12-29T23:59:59-01:30", 0, 1798588799 + 5400},
    };
    for (const Case& c : cases) {
        // A marker no row expects, which shows whether a failed parse wrote to its output.
        int64_t s = -7;
        EXPECT_EQ(ParseProgramDateTime(HlsUtf8(c.text), &s), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(s, c.seconds) << c.text;
        } else {
            EXPECT_EQ(s, -7) << c.text << ": untouched";
        }
    }
}

TEST(HLSAttributesTest, URLResolution) {
    const UTF8String base = HlsUtf8("http://h.example/p/list.m3u8?t=1");
    // The playlist's query is added when keepQuery is set and the URI has no query of its own. A
    // leading slash replaces the whole path, while an absolute URL passes through unchanged even
    // with keepQuery on.
    struct Case {
        const char* uri;
        bool keepQuery;
        const char* expected;
    } cases[] = {
        {"seg1.ts", true, "http://h.example/p/seg1.ts?t=1"},
        {"seg1.ts", false, "http://h.example/p/seg1.ts"},
        {"/x/seg1.ts", false, "http://h.example/x/seg1.ts"},
        {"seg1.ts?q=2", true, "http://h.example/p/seg1.ts?q=2"},
        {"https://o.example/a.ts", true, "https://o.example/a.ts"},
        {"../up/a.ts", false, "http://h.example/p/../up/a.ts"},  // left to the loader as written
    };
    for (const Case& c : cases)
        EXPECT_EQ(HlsText(ResolvePlaylistURL(HlsUtf8(c.uri), base, c.keepQuery)), c.expected) << c.uri;
    // The results tell apart a bare name (0), a name with a forward slash (1) and a drive path
    // with backslashes (2).
    EXPECT_EQ(ClassifyURL(HlsUtf8("a.ts")), 0);
    EXPECT_EQ(ClassifyURL(HlsUtf8("d/a.ts")), 1);
    EXPECT_EQ(ClassifyURL(HlsUtf8("C:\\d\\a.ts")), 2);
    // With an empty base there is nothing to resolve against, so the name comes back as it is.
    EXPECT_EQ(HlsText(ResolvePlaylistURL(HlsUtf8("a.ts"), HlsUtf8(""), true)), "a.ts");
}

TEST(HLSRecordsTest, CipherBlockAlignmentAndSegmentKeys) {
    // Ranges grow to whole 16-byte blocks, plus one block in front that serves as the IV for the
    // first wanted block. For 1000+1000 the start rounds down to 992, which gives a skip of 8, and
    // the IV block moves it to 976. The end, 2000, is already a multiple of 16, so pad is 0 and
    // the length is 2000 - 976 = 1024. A range starting in the first block has no block before it,
    // and an open length of INT64_MAX stays open and gets no pad.
    struct Case {
        int64_t offset, length;
        bool aligned;
        int64_t newOffset, newLength;
        int32_t skip, pad;
        uint8_t leadingIVBlock;
    } cases[] = {
        {1000, 1000, true, 976, 1024, 8, 0, 1},
        {0, 100, true, 0, 112, 0, 12, 0},
        {5, INT64_MAX, true, 0, INT64_MAX, 5, 0, 0},
        {40, INT64_MAX, true, 16, INT64_MAX, 8, 0, 1},
        // The padding would carry the range's end past the int64 range.
        {0, INT64_MAX - 1, false, 0, INT64_MAX - 1, 0, 0, 0},
        {INT64_MAX, 0, false, INT64_MAX, 0, 0, 0, 0},
        {INT64_MAX - 20, 10, false, INT64_MAX - 20, 10, 0, 0, 0},
        {INT64_MAX - 31, 16, true, INT64_MAX - 47, 32, 0, 0, 1},
    };
    for (const Case& c : cases) {
        HLSSegment a;
        a.byteOffset = c.offset;
        a.byteLength = c.length;
        // A refused range must keep its offset and length and have zero skip, pad and
        // leadingIVBlock, as the rows marked false show. The last row is the closest that still
        // fits: its end, INT64_MAX - 15, is a block boundary and needs no padding.
        EXPECT_EQ(a.AlignToCipherBlocks(), c.aligned) << c.offset << "+" << c.length;
        EXPECT_EQ(a.byteOffset, c.newOffset) << c.offset << "+" << c.length;
        EXPECT_EQ(a.byteLength, c.newLength) << c.offset << "+" << c.length;
        EXPECT_EQ(a.skip, c.skip) << c.offset << "+" << c.length;
        EXPECT_EQ(a.pad, c.pad) << c.offset << "+" << c.length;
        EXPECT_EQ(a.leadingIVBlock, c.leadingIVBlock) << c.offset << "+" << c.length;
    }
    // An untouched segment stands for the whole resource, from 0 to INT64_MAX. Its missing init
    // section is an empty URL with a zero range, and both outputs are written over the -1 put
    // there before.
    HLSSegment c;
    int64_t o = -1, l = -1;
    c.GetByteRange(&o, &l);
    EXPECT_EQ(o, 0);
    EXPECT_EQ(l, INT64_MAX);
    EXPECT_EQ(c.GetInitSection(&o, &l).length, 0u);
    EXPECT_EQ(o, 0);
    EXPECT_EQ(l, 0);
    // Keys are counted objects, so each new here is paired with a Release at the end of the test
    // and not with a delete.
    auto* key = new HLSKey;
    // The key's IV lives in a counted buffer of its own, zero until a tag gives one.
    MediaBuffer* ivBuffer = key->GetIVBuffer();
    ASSERT_NE(ivBuffer, nullptr);
    EXPECT_EQ(ivBuffer->length, 16);
    EXPECT_EQ(ivBuffer->capacity, 16);
    int32_t n = 0;
    EXPECT_EQ(key->GetIV(&n), ivBuffer->data);
    EXPECT_EQ(n, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ivBuffer->data[i], 0) << i;
    // The second argument becomes the IV as a 16-byte big-endian number, so 1 ends up in the last
    // byte with fifteen zeros before it.
    auto* segmentKey = new HLSSegmentKey(key, 1);
    EXPECT_EQ(segmentKey->GetIVBuffer(), nullptr) << "a segment key's IV is its own";
    const uint8_t* iv = segmentKey->GetIV(&n);
    ASSERT_EQ(n, 16);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(iv[i], 0) << i;
    EXPECT_EQ(iv[15], 1);
    key->Release();
    segmentKey->Release();
}

TEST(HLSPlaylistParserTest, TheParsersRules) {
    // The header alone is a valid playlist, even without a line break, and the sink still hears
    // once that parsing ended.
    auto only = ParseText("#EXTM3U");
    EXPECT_EQ(only->result, 0);
    EXPECT_EQ(only->sink.parseEnds, 1);
    // The header must be the very first bytes. A blank line or a UTF-8 byte order mark in front of
    // it fails the parse.
    EXPECT_EQ(ParseText("\n#EXTM3U\n")->result, 12);
    EXPECT_EQ(ParseText("\xEF\xBB\xBF#EXTM3U\n")->result, 12);

    // Spaces around the number are accepted and a title after the comma does no harm. 4.5 seconds
    // is 4500000000 ns, and the second segment starts where the first one ends.
    auto spaced = ParseText("#EXTM3U\n#EXTINF: 4.5 ,title\na.ts\n#EXTINF:4.5,\nb.ts\n");
    ASSERT_EQ(spaced->sink.segments.size(), 2u);
    EXPECT_EQ(spaced->sink.segments[0]->duration, 4500000000);
    EXPECT_EQ(spaced->sink.segments[1]->duration, 4500000000);
    EXPECT_EQ(spaced->sink.segments[1]->startTime, 4500000000);

    // Outside master mode the stream tag is passed over, so the URI line below it counts as a
    // media segment, though it has no EXTINF.
    auto notMaster = ParseText("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
    EXPECT_TRUE(notMaster->sink.variants.empty());
    ASSERT_EQ(notMaster->sink.segments.size(), 1u);
    EXPECT_EQ(HlsText(notMaster->sink.segments[0]->uri), "v.m3u8");

    // The leading zero makes the number octal, so 010 is 8. The first tag counts and the later 20
    // does not replace it.
    auto sequence = ParseText("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:010\n#EXT-X-MEDIA-SEQUENCE:20\n#EXTINF:1,\na.ts\n");
    EXPECT_EQ(sequence->sink.segments.at(0)->sequenceNumber, 8);

    // The second byte range gives no offset, so it carries on where the one before it in the same
    // file stopped: 0 + 500 = 500.
    auto ranges = ParseText(
        "#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:1,\n#EXT-X-BYTERANGE:500@0\na.mp4\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:1000\na.mp4\n#EXT-X-ENDLIST\n");
    ASSERT_EQ(ranges->sink.segments.size(), 2u);
    EXPECT_EQ(ranges->sink.segments[1]->byteOffset, 500);
    EXPECT_EQ(ranges->sink.segments[1]->byteLength, 1000);
    EXPECT_EQ(ranges->sink.segments[0]->endsResource, 0) << "the next range is in the same file";
    EXPECT_EQ(ranges->sink.segments[1]->endsResource, 1) << "the end of the list ends the resource";
    // At the live edge nothing follows yet: a segment fetched whole still ends its
    // resource (its cipher padding is at its end), a range of a longer file does not.
    auto live = ParseText("#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:500@0\nc.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:500\nc.ts\n"
                          "#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n");
    ASSERT_EQ(live->sink.segments.size(), 4u);
    // Segment 0 is followed by another range of c.ts and so does not end it. Segment 1 is a range
    // too, but the next segment names a different file, which settles that c.ts is done.
    const bool liveEnds[] = {false, true, true, true};
    for (size_t i = 0; i < 4; ++i) {
        HLSSegmentSet set;
        set.segments[0] = live->sink.segments[i];
        set.streamCount = 1;
        EXPECT_EQ(set.EndsResource(0), liveEnds[i]) << "segment " << i;
    }
    int64_t o = -1, l = -1;
    EXPECT_EQ(HlsText(ranges->sink.segments[0]->GetInitSection(&o, &l)), "http://h.example/p/i.mp4");
    EXPECT_EQ(o, 0);
    EXPECT_EQ(l, 720);

    // Three key tags cover three cases: no IV, an explicit IV and a method name in lower case. The
    // last counts as no encryption and adds nothing to load, so two keys are left for the sink.
    auto keys = ParseText(
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:1,\na.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.bin\",IV=0x1\n#EXTINF:1,\nb.ts\n#EXT-X-KEY:METHOD=aes-128\n#EXTINF:1,\nc."
        "ts\n");
    ASSERT_EQ(keys->result, 0);
    ASSERT_EQ(keys->sink.segments.size(), 3u);
    int32_t n = 0;
    const uint8_t* iv = keys->sink.segments[0]->key->GetIV(&n);
    EXPECT_EQ(iv[15], 5) << "the segment key's IV is the sequence number";
    EXPECT_EQ(HlsText(*keys->sink.segments[0]->key->GetURI()), "http://h.example/p/k.bin");
    DecryptionInfo* second = keys->sink.segments[1]->key;
    // A key without an IV gives each segment a key of its own, because the IV follows the sequence
    // number. With an explicit IV the segment holds the HLSKey itself, and the tag's IV is read
    // straight from it.
    EXPECT_NE(dynamic_cast<HLSKey*>(second), nullptr) << "no segment key under an explicit IV";
    iv = second->GetIV(&n);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(iv[i], 0);
    EXPECT_EQ(iv[15], 1);
    ASSERT_NE(second->GetIVBuffer(), nullptr);
    EXPECT_EQ(second->GetIVBuffer()->data[15], 1) << "the tag's IV is in the key's buffer";
    EXPECT_EQ(keys->sink.segments[2]->key->GetMethod(), kDecryptNone) << "methods are case-sensitive";
    EXPECT_EQ(keys->sink.keysToLoad, 2u);
    // An IV is 128 bits, at most 32 hex digits. The 33rd makes the whole parse fail instead of
    // being cut off.
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x" + std::string(33, '1') + "\n")->result,
              12);

    // A tag may be in both lists, and then it arrives twice: as the raw line with its quotes and
    // as a cue split into attributes. EXT-X-OWN is in one list and gives a line but no cue.
    HLSTagSubscriptions subs;
    subs.cueTags = {"#EXT-X-SPLICE"};
    subs.subscribedTags = {"#EXT-X-SPLICE", "#EXT-X-OWN"};
    auto cues = ParseText("#EXTM3U\n#EXT-X-SPLICE:ID=\"a b\",DUR=30\n#EXT-X-OWN:1\n", false, 0, &subs);
    EXPECT_EQ(cues->sink.tagLines, (std::vector<std::string>{"#EXT-X-SPLICE:ID=\"a b\",DUR=30", "#EXT-X-OWN:1"}));
    ASSERT_EQ(cues->sink.cues.size(), 1u);
    UTF8String v;
    // The cue carries its tag's name under the extra key _tagName, next to the attributes from the
    // line.
    EXPECT_TRUE(cues->sink.cues[0]->ValueOf(HlsUtf8("_tagName"), &v));
    EXPECT_EQ(HlsText(v), "#EXT-X-SPLICE");
    EXPECT_TRUE(cues->sink.cues[0]->ValueOf(HlsUtf8("DUR"), &v));
    EXPECT_EQ(HlsText(v), "30");

    // An application may name more tags than the tables first hold: every one is still seen.
    HLSTagSubscriptions many;
    std::string manyText = "#EXTM3U\n";
    for (size_t i = 1; i <= 40; ++i) {
        // Names of distinct sums.
        const std::string own = "#EXT-X-OWN" + std::string(i, 'O'), cue = "#EXT-X-CUE" + std::string(i, 'C');
        many.subscribedTags.push_back(own);
        many.cueTags.push_back(cue);
        manyText += own + ":1\n" + cue + ":A=1\n";
    }
    // Each table holds 40 names. The cue tags are not subscribed to as lines, so they must not add
    // to tagLines, and both counts stay at 40.
    auto manyParsed = ParseText(manyText, false, 0, &many);
    EXPECT_EQ(manyParsed->sink.tagLines.size(), 40u);
    EXPECT_EQ(manyParsed->sink.cues.size(), 40u);

    // The marker comes after one segment of two seconds, so preroll starts at 2000000000 ns. The
    // tag is attached to the segment that follows it, not to the one before.
    auto marked = ParseText("#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-MARKER:TYPE=PrerollPodBegin\n#EXTINF:2,\nb.ts\n");
    EXPECT_EQ(marked->prerollStart, 2000000000);
    EXPECT_EQ(marked->sink.segments.at(1)->tags.count, 1u);

    // The first start tag wins, and the later offset of 5 changes nothing. The present flag is
    // needed because an offset of 0 is a valid value and could not be told from a missing tag.
    auto start = ParseText("#EXTM3U\n#EXT-X-START:TIME-OFFSET=0,PRECISE=YES\n#EXT-X-START:TIME-OFFSET=5\n");
    EXPECT_EQ(start->start.present, 1);
    EXPECT_EQ(start->start.timeOffset, 0);
    EXPECT_EQ(start->start.precise, 1);
    // An offset that is not a number leaves the start marked as absent.
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-START:TIME-OFFSET=abc\n")->start.present, 0);

    // The media time is read here with rendition type 2. With the default type the same tag is
    // ignored and the sink keeps its -1. The target duration is kept in milliseconds, so 6 becomes
    // 6000.
    auto media = ParseText("#EXTM3U\n#EXT-X-MEDIA-TIME:1.5\n#EXT-X-TARGETDURATION:6\n", false, 2);
    EXPECT_EQ(media->sink.mediaTime, 1500000000);
    EXPECT_EQ(media->sink.targetMs, 6000);
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-MEDIA-TIME:1.5\n")->sink.mediaTime, -1);

    auto iframes = ParseText(
        "#EXTM3U\n#EXT-X-I-FRAMES-ONLY\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:1000@1000\na.ts\n");
    ASSERT_EQ(iframes->sink.segments.size(), 1u);
    const HLSSegment* f = iframes->sink.segments[0];
    // In an encrypted I-frame playlist the parser itself aligns the range to cipher blocks. Offset
    // 1000 with length 1000 becomes 976 and 1024, as in the first row of the alignment test above.
    EXPECT_EQ(f->byteOffset, 976);
    EXPECT_EQ(f->byteLength, 1024);
    EXPECT_EQ(f->initLength, 752);
    // A range whose padding to whole blocks would end past the int64 range is a parse error.
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-I-FRAMES-ONLY\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n"
                        "#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775806@0\na.ts\n")
                  ->result,
              12);
    // A byte range that cannot be read fails the whole parse, both on a segment and inside a map
    // tag.
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-BYTERANGE:x\na.ts\n")->result, 12);
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-MAP:URI=\"i\",BYTERANGE=\"1@x\"\n")->result, 12);
}

// What each EXT-X-KEY leaves with the segment after it and in the list of keys
// to load.
TEST(HLSPlaylistParserTest, KeyURIs) {
    // Relative URIs are resolved against the playlist before they are stored. A key counts as one
    // to load when it has both an encrypting method and a URI, so METHOD=NONE drops the URI it was
    // given.
    struct Case {
        const char* keyLine;
        int32_t method;
        const char* uri;
        uint32_t keysToLoad;
    } cases[] = {
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"", kDecryptAES128, "http://h.example/p/k.bin", 1},
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"/k/2\"", kDecryptSampleAES, "http://h.example/k/2", 1},
        // No URI: nothing to load, not the playlist's folder.
        {"#EXT-X-KEY:METHOD=AES-128", kDecryptAES128, "", 0},
        {"#EXT-X-KEY:METHOD=AES-128,IV=0x01", kDecryptAES128, "", 0},
        {"#EXT-X-KEY:METHOD=NONE,URI=\"k.bin\"", kDecryptNone, "", 0},
    };
    for (const Case& c : cases) {
        auto p = ParseText(std::string("#EXTM3U\n") + c.keyLine + "\n#EXTINF:1,\na.ts\n");
        ASSERT_EQ(p->result, 0) << c.keyLine;
        ASSERT_EQ(p->sink.segments.size(), 1u) << c.keyLine;
        DecryptionInfo* key = p->sink.segments[0]->key;
        // Even METHOD=NONE leaves a key object on the segment. Code that wants to know whether a
        // segment is encrypted must ask for the method, not test the pointer.
        ASSERT_NE(key, nullptr) << c.keyLine;
        EXPECT_EQ(key->GetMethod(), c.method) << c.keyLine;
        EXPECT_EQ(HlsText(*key->GetURI()), c.uri) << c.keyLine;
        EXPECT_EQ(p->sink.keysToLoad, c.keysToLoad) << c.keyLine;
    }
}

TEST(HLSPlaylistParserTest, MasterPlaylists) {
    auto m = ParseText(
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
        "AUTOSELECT=yes,URI=\"a/en.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1280000,RESOLUTION=640x360,CODECS=\"avc1.42c01e,mp4a.40.2\",AUDIO=\"aud\"\n"
        "low/index.m3u8\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=86000,URI=\"low/iframe.m3u8\"\n",
        true);
    ASSERT_EQ(m->result, 0);
    ASSERT_EQ(m->sink.renditions.size(), 1u);
    EXPECT_EQ(HlsText(m->sink.renditions[0].uri), "http://h.example/p/a/en.m3u8");
    // DEFAULT=YES sets its flag, while AUTOSELECT=yes does not, since the value is compared by
    // case.
    EXPECT_EQ(m->sink.renditions[0].isDefault, 1);
    EXPECT_EQ(m->sink.renditions[0].autoselect, 0) << "only YES is yes";
    ASSERT_EQ(m->sink.variants.size(), 1u);
    EXPECT_EQ(m->sink.variants[0].bandwidth, 1280000);
    EXPECT_EQ(m->sink.variants[0].width, 640);
    // The quoted list keeps its comma and stays one value.
    EXPECT_EQ(HlsText(m->sink.variants[0].codecs), "avc1.42c01e,mp4a.40.2");
    EXPECT_EQ(HlsText(m->sink.variants[0].uri), "http://h.example/p/low/index.m3u8");
    // I-frame streams go to a list of their own, which is why variants still holds one entry.
    ASSERT_EQ(m->sink.iFrames.size(), 1u);
    // An I-frame stream without a URI, or a resolution with an uppercase X, makes the whole master
    // playlist fail.
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1\n", true)->result, 12);
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1X2\nv.m3u8\n", true)->result, 12);
}

TEST(HLSPlaylistParserTest, ValuesThatLie) {
    // Durations no nanosecond count holds, ranges past int64, and a URI line whose
    // checksum equals a tag's (a '%' two above '#' and a 'D' one below 'E').
    auto bad = ParseText(
        "#EXTM3U\n#EXTINF:1e300,\na.ts\n#EXTINF:inf,\nb.ts\n#EXTINF:nan,\nc.ts\n#EXT-X-TARGETDURATION:1e12\n"
        "#EXTINF:1,\n%DXT-X-DISCONTINUITY\n");
    ASSERT_EQ(bad->result, 0);
    ASSERT_EQ(bad->sink.segments.size(), 4u);
    // An unusable duration is stored as -1, but the segment is kept and the parse still succeeds.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bad->sink.segments[i]->duration, -1) << i;
    EXPECT_EQ(bad->sink.targetMs, -1);
    // Matching tags by checksum alone would take this line for a discontinuity tag. The full text
    // has to decide, so that it stays a URI and the flag stays 0.
    EXPECT_EQ(HlsText(bad->sink.segments[3]->uri), "%DXT-X-DISCONTINUITY");
    EXPECT_EQ(bad->sink.segments[3]->discontinuity, 0);
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-BYTERANGE:99999999999999999999\na.ts\n")->result, 12);
    // Both numbers fit in an int64 on their own, but offset 9 plus length INT64_MAX - 1 does not,
    // so the range is refused.
    EXPECT_EQ(ParseText("#EXTM3U\n#EXT-X-BYTERANGE:9223372036854775806@9\na.ts\n")->result, 12);
}

TEST(HLSPlaylistParserTest, AMillionLinesParseInOnePass) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    // Each segment takes two lines, so 500000 of them make the million.
    for (int i = 0; i < 500000; ++i) text += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    auto p = ParseText(text);
    ASSERT_EQ(p->result, 0);
    EXPECT_EQ(p->sink.segments.size(), 500000u);
    // 499999 segments of two seconds come before the last one. The LL suffix makes the product 64
    // bits wide, as it would overflow an int.
    EXPECT_EQ(p->sink.segments.back()->startTime, 499999LL * 2000000000);
}

// Playlists ffmpeg writes, against what ffprobe reads from each segment.
class FfmpegPlaylistTest : public ::testing::Test {
protected:
    std::unique_ptr<Parsed> ParseFileAt(const std::string& path, bool master = false) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ParseText(ss.str(), master, 0, nullptr, false, "file://" + path);
    }
    // The path of a segment URL the parser resolved against a file:// playlist.
    static std::string PathOf(const UTF8String& url) { return HlsText(url).substr(strlen("file://")); }
    // gtest builds a new fixture for each test, so each test gets its own ScratchDir object.
    ScratchDir dir;
};

// Five seconds at 25 frames per second with a key frame exactly every 25 frames and no extra ones
// at scene cuts. ffmpeg can therefore cut at each full second, which gives the five segments the
// tests count on. Without B-frames the first video packet of a file also has its earliest time.
const char* const kClip =
    "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 5 "
    "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac ";

// The first video time of each file and the end of the last.
std::vector<double> SegmentStarts(const std::vector<std::string>& files) {
    std::vector<double> starts;
    for (const std::string& f : files) {
        auto packets = OfType(ProbePackets(f), "video");
        EXPECT_FALSE(packets.empty()) << f;
        // A file without video packets adds no entry, which would shift the later ones. The caller
        // therefore compares the sizes before it pairs starts with segments.
        if (!packets.empty()) starts.push_back(static_cast<double>(packets.front().ptsNs) / 1e9);
    }
    return starts;
}

TEST_F(FfmpegPlaylistTest, SegmentListsEqualTheFilesFfmpegWrote) {
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        {"ts", "-hls_segment_type mpegts"},
        {"fmp4", "-hls_segment_type fmp4"},
        {"dated", "-hls_segment_type mpegts -hls_flags program_date_time+discont_start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string playlist = dir.File(std::string(c.name) + ".m3u8");
        // A list size of 0 keeps every segment in the playlist, where ffmpeg would otherwise drop
        // the oldest ones. The case name is part of each file name, because all three cases write
        // to the same directory.
        ASSERT_TRUE(Ffmpeg(std::string(kClip) + "-f hls -hls_time 1 -hls_list_size 0 " + c.options +
                           " -hls_segment_filename '" + dir.File(std::string(c.name) + "_%03d.seg") + "' '" + playlist +
                           "'"));
        auto p = ParseFileAt(playlist);
        ASSERT_EQ(p->result, 0);
        EXPECT_EQ(p->sink.endLists, 1);
        ASSERT_EQ(p->sink.segments.size(), 5u);
        std::vector<std::string> files;
        for (const HLSSegment* s : p->sink.segments) {
            files.push_back(PathOf(s->GetURL()));
            std::vector<uint8_t> bytes = ReadFile(files.back());
            EXPECT_FALSE(bytes.empty()) << files.back();
            int64_t o = 0, l = 0;
            const UTF8String init = s->GetInitSection(&o, &l);
            if (init.length) {
                // ffprobe reads a fragment behind its init section.
                std::vector<uint8_t> whole = ReadFile(PathOf(init));
                whole.insert(whole.end(), bytes.begin(), bytes.end());
                // The joined copy gets a new name, so the fragment ffmpeg wrote stays as it is,
                // and ffprobe is given the copy instead.
                files.back() = files.back() + ".whole.mp4";
                std::ofstream(files.back(), std::ios::binary)
                    .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
            }
        }
        const std::vector<double> starts = SegmentStarts(files);
        ASSERT_EQ(starts.size(), files.size());
        // A duration is checked against the distance to the next file's first frame, so the last
        // segment has nothing to be compared with. Writing i + 1 < size() avoids an unsigned wrap
        // if the list is empty.
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            const double d = static_cast<double>(p->sink.segments[i]->duration) / 1e9;
            EXPECT_NEAR(d, starts[i + 1] - starts[i], 0.001) << "segment " << i;
            EXPECT_EQ(p->sink.segments[i]->sequenceNumber, static_cast<int64_t>(i));
        }
        if (std::string(c.name) == "fmp4") {
            // One map tag serves all fragments. An MP4 file starts with a four-byte box size and
            // then the box type, so bytes 4 to 7 of the init section must read ftyp.
            ASSERT_EQ(p->sink.maps.size(), 1u);
            int64_t o = 0, l = 0;
            const UTF8String init = p->sink.segments[0]->GetInitSection(&o, &l);
            const std::vector<uint8_t> head = ReadFile(PathOf(init));
            ASSERT_GE(head.size(), 8u);
            EXPECT_EQ(std::string(head.begin() + 4, head.begin() + 8), "ftyp");
        }
        if (std::string(c.name) == "dated") {
            // The discont_start flag makes ffmpeg put a discontinuity tag before the first
            // segment.
            EXPECT_EQ(p->sink.segments[0]->discontinuity, 1);
            for (size_t i = 1; i < p->sink.segments.size(); ++i) {
                // Program dates are whole seconds with the fraction lost, so the step between
                // segments is checked as a range and not as exactly 1.
                const int64_t step = p->sink.segments[i]->programDateTime - p->sink.segments[i - 1]->programDateTime;
                EXPECT_GE(step, 0);
                EXPECT_LE(step, 2) << "one-second segments";
            }
            EXPECT_GT(p->sink.segments[0]->programDateTime, 1700000000);
        }
    }
}

TEST_F(FfmpegPlaylistTest, SingleFileByteRangesTileTheFile) {
    const std::string playlist = dir.File("single.m3u8");
    ASSERT_TRUE(
        Ffmpeg(std::string(kClip) + "-f hls -hls_time 1 -hls_list_size 0 -hls_flags single_file '" + playlist + "'"));
    auto p = ParseFileAt(playlist);
    ASSERT_EQ(p->result, 0);
    ASSERT_EQ(p->sink.segments.size(), 5u);
    const std::vector<uint8_t> bytes = ReadFile(PathOf(p->sink.segments[0]->GetURL()));
    int64_t end = 0;
    for (const HLSSegment* s : p->sink.segments) {
        EXPECT_EQ(s->byteOffset, end);
        // INT64_MAX would mean a segment without a byte range, and adding it to a later offset
        // below would overflow.
        ASSERT_NE(s->byteLength, INT64_MAX);
        ASSERT_LT(static_cast<size_t>(s->byteOffset), bytes.size());
        // 0x47 is the sync byte that starts every MPEG transport stream packet.
        EXPECT_EQ(bytes[static_cast<size_t>(s->byteOffset)], 0x47) << "a range starts at a packet";
        end = s->byteOffset + s->byteLength;
    }
    // Each range began where the one before it stopped, so reaching the file size proves there are
    // no gaps, overlaps or leftover bytes.
    EXPECT_EQ(end, static_cast<int64_t>(bytes.size()));
    for (size_t i = 0; i + 1 < p->sink.segments.size(); ++i) EXPECT_EQ(p->sink.segments[i]->endsResource, 0);
    EXPECT_EQ(p->sink.segments.back()->endsResource, 1);
}

TEST_F(FfmpegPlaylistTest, AES128KeysAsTheKeyInfoFileGaveThem) {
    const std::string keyFile = dir.File("k.bin");
    std::ofstream(keyFile, std::ios::binary) << std::string("0123456789abcdef");
    // ffmpeg reads the key info file line by line: the URI to write into the playlist, the path of
    // the key to encrypt with, and the IV in hex. The key file must hold exactly 16 bytes for
    // AES-128.
    std::ofstream(dir.File("keyinfo")) << "https://keys.example/k.bin\n"
                                       << keyFile << "\n"
                                       << "000102030405060708090a0b0c0d0e0f\n";
    const std::string playlist = dir.File("aes.m3u8");
    ASSERT_TRUE(Ffmpeg(std::string(kClip) + "-f hls -hls_time 1 -hls_list_size 0 -hls_key_info_file '" +
                       dir.File("keyinfo") + "' '" + playlist + "'"));
    auto p = ParseFileAt(playlist);
    ASSERT_EQ(p->result, 0);
    ASSERT_EQ(p->sink.segments.size(), 5u);
    // All five segments share one key tag, so there is one key to load.
    EXPECT_EQ(p->sink.keysToLoad, 1u);
    for (const HLSSegment* s : p->sink.segments) {
        ASSERT_NE(s->key, nullptr);
        EXPECT_EQ(s->key->GetMethod(), kDecryptAES128);
        EXPECT_EQ(HlsText(*s->key->GetURI()), "https://keys.example/k.bin");
        int32_t n = 0;
        const uint8_t* iv = s->key->GetIV(&n);
        ASSERT_EQ(n, 16);
        // The IV given above counts up from 00 to 0f, so byte i has the value i. It is the same
        // for every segment, because an explicit IV replaces the one made from the sequence
        // number.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(iv[i], i);
    }
}

TEST_F(FfmpegPlaylistTest, AMasterPlaylistListsTheVariants) {
    // The same video is mapped twice to get two variants, the second scaled to 64x48 at a lower
    // bitrate. ffmpeg puts the variant's index in place of %v in the playlist names, and two
    // seconds of input give two segments each.
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc=size=128x96:rate=25 -t 2 -map 0:v -map 0:v -c:v libx264 -g 25 "
                                   "-b:v:0 300k -b:v:1 100k -s:v:1 64x48 -f hls -hls_time 1 -hls_list_size 0 "
                                   "-master_pl_name master.m3u8 -var_stream_map 'v:0 v:1' '") +
                       dir.File("v%v.m3u8") + "'"));
    auto p = ParseFileAt(dir.File("master.m3u8"), true);
    ASSERT_EQ(p->result, 0);
    ASSERT_EQ(p->sink.variants.size(), 2u);
    EXPECT_EQ(p->sink.variants[0].width, 128);
    EXPECT_EQ(p->sink.variants[1].width, 64);
    EXPECT_GT(p->sink.variants[0].bandwidth, p->sink.variants[1].bandwidth);
    for (const HLSVariantInfo& v : p->sink.variants) {
        // Variant URIs are resolved like segment URLs, so each one leads back to a media playlist
        // on disk that is parsed in turn.
        auto media = ParseFileAt(PathOf(v.uri));
        EXPECT_EQ(media->result, 0);
        EXPECT_EQ(media->sink.segments.size(), 2u);
    }
}

}  // namespace

// The sets a period hands the streamer, over segments of a playlist ffmpeg
// wrote as one file with byte ranges, encrypted with a key info file.
TEST_F(FfmpegPlaylistTest, SegmentSetsAnswerForTheirSegments) {
    const std::string keyFile = dir.File("k.bin");
    std::ofstream(keyFile, std::ios::binary) << std::string("0123456789abcdef");
    // The IV line is optional in a key info file and is left out here.
    std::ofstream(dir.File("keyinfo")) << "https://keys.example/k.bin\n" << keyFile << "\n";
    const std::string playlist = dir.File("set.m3u8");
    ASSERT_TRUE(Ffmpeg(std::string(kClip) + "-f hls -hls_time 1 -hls_list_size 0 -hls_flags single_file "
                                            "-hls_key_info_file '" + dir.File("keyinfo") + "' '" + playlist + "'"));
    auto p = ParseFileAt(playlist);
    ASSERT_EQ(p->result, 0);
    ASSERT_EQ(p->sink.segments.size(), 5u);
    for (size_t i = 0; i < p->sink.segments.size(); ++i) {
        HLSSegment* s = p->sink.segments[i];
        // Overwrites the parser's values with ones that change from segment to segment. If a key
        // still carried the values of the segment asked for before, the checks on skip and the
        // leading IV block would fail.
        s->skip = static_cast<int32_t>(i);
        s->pad = 3;
        s->leadingIVBlock = i % 2;
        HLSSegmentSet set;
        set.segments[0] = s;
        set.streamCount = 1;
        set.streamKind[0] = 0;
        EXPECT_EQ(set.GetStreamCount(), 1);
        EXPECT_EQ(HlsText(set.GetURL(0)), HlsText(s->GetURL()));
        int64_t o = -1, l = -1;
        set.GetByteRange(0, &o, &l);
        EXPECT_EQ(o, s->byteOffset);
        EXPECT_EQ(l, s->byteLength);
        // All segments are ranges of one file, so the last one alone ends it.
        EXPECT_EQ(set.EndsResource(0), i + 1 == p->sink.segments.size());
        EXPECT_EQ(set.GetParserType(0), kDemuxDispatcher);
        EXPECT_EQ(set.GetSeekTime(0), INT64_MAX);
        // The key describes the segment asked for last.
        DecryptionInfo* key = set.GetDecryptionInfo(0, false);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->GetMethod(), kDecryptAES128);
        EXPECT_EQ(key->GetSkip(), static_cast<int32_t>(i));
        EXPECT_EQ(key->GetPad(), 3);
        EXPECT_EQ(key->HasLeadingIVBlock(), i % 2 == 1);
        // No EXT-X-MAP and so no init key.
        EXPECT_EQ(set.GetDecryptionInfo(0, true), nullptr);
        // Nothing for the second stream.
        EXPECT_EQ(set.GetURL(1).length, 0u);
        EXPECT_FALSE(set.IsDiscontinuity(1));
        EXPECT_EQ(set.GetDecryptionInfo(1, false), nullptr);
        EXPECT_EQ(set.GetTags(1), nullptr);
        EXPECT_EQ(set.GetProgramDateTime(1), 0);
        // For a stream without a segment the byte range call leaves its outputs alone, so the
        // caller has to set them beforehand.
        o = l = 7;
        set.GetByteRange(1, &o, &l);
        EXPECT_EQ(o, 7);
        // An index past the stream count gets a plain false.
        EXPECT_FALSE(set.IsSkipped(5));
    }
    // Wraps a single segment as one WebVTT stream. It works on the segment it was given, not on a
    // copy: setting it delivered shows up in the sink's own segment.
    HLSTextSegmentSet text(p->sink.segments[0]);
    EXPECT_EQ(text.GetStreamCount(), 1);
    EXPECT_EQ(text.GetParserType(0), kWebVTTParser);
    EXPECT_EQ(text.GetStartTime(), 0);
    EXPECT_FALSE(text.IsTrickPlay());
    text.SetDelivered(true);
    EXPECT_EQ(p->sink.segments[0]->delivered, 1);
}
