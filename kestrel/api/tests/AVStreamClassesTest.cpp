// The adaptive-stream classes without a player to play on: an AVStream and its AVSegmentedSource
// refuse what they must, answer their result codes before anything loads, and keep the settings
// scripts give them; the conversions of the natives' arguments.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestrel/api/AVSourceObject.h"
#include "kestrel/api/AVStreamObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "gc/EnterFrame.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/kernel/Thread.h"

using namespace kestrel_api_test;

namespace {

// Register 2 holds a new AVSegmentedSource, register 3 a new AVStream of it.
const std::string kSourceAndStream = R"(        findpropstrict "kestrel.media"::AVSegmentedSource
        constructprop "kestrel.media"::AVSegmentedSource, 0
        coerce_a
        setlocal2
        findpropstrict "kestrel.media"::AVStream
        getlocal2
        constructprop "kestrel.media"::AVStream, 1
        coerce_a
        setlocal3
)";

// The code runs with the stream as the object on the stack, so its arguments are pushed after it.
// This works only behind kSourceAndStream in the same body, which fills register 3.
std::string OnStream(const std::string& code) { return "        getlocal3\n" + code; }
// The same for the source in register 2. A setter needs one value pushed behind the receiver; a
// call needs as many as its argument count says.
std::string OnSource(const std::string& code) { return "        getlocal2\n" + code; }

// The misuses run as one document: TryErrorId catches what a case throws and traces its error
// number, so the next case still runs on the same source and stream.
TEST(AVStreamClasses, MisusedStreamsAndSourcesThrowTheirErrors) {
    // The first string names the case in a failure message, the second is the code that must
    // throw. The order has to match `expected` below, which is paired with it by index.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null source", "        findpropstrict \"kestrel.media\"::AVStream\n        pushnull\n"
                        "        constructprop \"kestrel.media\"::AVStream, 1\n        pop\n"},
        {"null caption style", OnStream("        pushnull\n        setproperty captionStyle\n")},
        {"undefined caption style", OnStream("        pushundefined\n        setproperty captionStyle\n")},
        {"plain object as caption style", OnStream("        newobject 0\n        setproperty captionStyle\n")},
        {"null url", OnSource("        pushnull\n        callpropvoid load, 1\n")},
        {"null networking params", OnSource("        pushnull\n        setproperty networkingParams\n")},
        {"inner line break", OnSource(Str("a=1\\r\\nX-Other: 2") + "        setproperty cookieHeader\n")},
        {"other header", OnSource(Str("X-Other") + "        newarray 0\n        callpropvoid addCustomHeader, 2\n")},
        {"no values", OnSource(Str("X-MoneyTrace") + "        pushnull\n        callpropvoid addCustomHeader, 2\n")},
        {"four values", OnSource(Str("x-moneytrace") + Str("a") + Str("b") + Str("c") + Str("d") +
                                 "        newarray 4\n        callpropvoid addCustomHeader, 2\n")},
        {"track type", OnSource("        pushbyte 0\n" + Str("videodescription") +
                                "        pushbyte 0\n        callpropvoid selectTrack, 3\n")},
        {"track name type", OnSource("        pushbyte 0\n" + Str("audio") + Str("en") +
                                     "        callpropvoid selectTrackString, 3\n")},
        {"null parameters", OnSource("        pushnull\n        callpropvoid setABRParameters, 1\n")},
        {"value with a line break",
         OnSource(Str("X-MoneyTrace") + Str("a\\r\\nX-Other: 1") + Str("b") +
                  "        newarray 2\n        callpropvoid addCustomHeader, 2\n")},
        {"null cue tags", OnSource("        pushnull\n        callpropvoid setCuePointTags, 1\n")},
        {"null subscribed tags", OnSource("        pushnull\n        callpropvoid setSubscribedTags, 1\n")},
        {"null background tags",
         OnSource("        pushnull\n        callpropvoid setSubscribedTagsForBackgroundManifest, 1\n")},
        {"empty tag", OnSource(Str("#EXT-X-A") + Str("") + "        newarray 2\n        callpropvoid setCuePointTags, 1\n")},
        {"null tag", OnSource("        pushnull\n        newarray 1\n        callpropvoid setSubscribedTags, 1\n")},
    };
    // The two objects are made once, in front of the cases, and the registers serve the whole
    // body. The cases are numbered from 1 as they are appended.
    std::string body = kSourceAndStream;
    int n = 0;
    for (const auto& c : cases) body += TryErrorId(++n, c.second);
    // A case that throws nothing traces "no error" in its place, so one refusal gone missing shows
    // up at its own index and does not shift the others.
    const std::vector<std::string> lines = PlayDocument(body);
    // Null and undefined both give 2007, as undefined becomes null on its way to the caption
    // style, while an object of the wrong class gives 1034. Bad header names, values or counts
    // give 2004; track types and tag entries that do not fit give 1508.
    const std::vector<std::string> expected = {"2007", "2007", "2007", "1034", "2007", "2007", "2004", "2004", "2004", "2004", "1508",
                                               "1508", "2007", "2004", "2007", "2007", "2007", "1508", "1508"};
    // The count must stop the test here, because the loop below indexes `lines` by the number of
    // cases.
    ASSERT_EQ(lines.size(), expected.size()) << Joined(lines);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << cases[i].first;
}

// What a stream and its source answer before anything loaded (no player plays here: the source
// has nothing to load with and waits, the stream has no stage video).
TEST(AVStreamClasses, BeforeALoadTheyAnswerTheirCodes) {
    // Each Trace adds one line, in the order written. The load comes second, so the source's later
    // answers are those after a load that was asked for and still waits, not those of an untouched
    // source.
    const std::string body =
        kSourceAndStream + Trace(OnStream("        callproperty play, 0\n        getproperty result\n")) +
        Trace(OnSource(Str("http://x.example/a.m3u8") + "        callproperty load, 1\n        getproperty result\n")) +
        Trace(OnSource("        callproperty getTimeline, 0\n")) +
        Trace(OnStream("        getproperty playState\n        getproperty state\n")) +
        Trace(OnStream("        getproperty decoderType\n")) + Trace(OnStream("        getproperty renderType\n")) +
        Trace(OnStream("        getproperty captionsEnabled\n")) +
        Trace(OnStream("        pushdouble 12.5\n        callproperty seek, 1\n        getproperty result\n")) +
        Trace(OnStream("        pushbyte 1\n        callproperty step, 1\n        getproperty result\n")) +
        Trace(OnSource("        pushbyte 0\n        callproperty getPeriodInfo, 1\n")) +
        Trace(OnSource("        pushbyte 0\n" + Str("video") + "        pushbyte -1\n        callproperty getTrackInfo, 3\n")) +
        Trace(OnSource("        pushbyte 0\n" + Str("video") + "        callproperty getTrackCount, 2\n")) +
        Trace(OnSource("        pushbyte 0\n" + Str("video") + "        pushbyte 0\n        callproperty selectTrack, 3\n"
                       "        getproperty result\n")) +
        Trace(OnSource("        pushdouble 1.5\n        callproperty setHoldAt, 1\n        getproperty result\n")) +
        Trace(OnSource("        callproperty getMediaPreferredStartTime, 0\n")) +
        Trace(OnSource("        pushbyte 0\n        callproperty getABRProfileCount, 1\n")) +
        Trace(OnSource("        pushbyte 0\n        pushbyte 0\n        callproperty getABRProfileInfoAtIndex, 2\n")) +
        Trace(OnSource("        pushint 500000\n        callproperty setBandwidth, 1\n        getproperty result\n")) +
        Trace(OnSource("        callproperty getPerceivedBandwidth, 0\n")) +
        Trace(OnSource("        pushbyte 1\n        callproperty releaseManifest, 1\n        getproperty result\n")) +
        Trace(OnSource("        findpropstrict \"kestrel.media\"::AVABRParameters\n" + Str("moderate") +
                       "        pushint 1\n        pushint 1\n        pushint 1\n"
                       "        constructprop \"kestrel.media\"::AVABRParameters, 4\n"
                       "        callproperty setABRParameters, 1\n        getproperty result\n"));
    // Reading the answers against the body: play gives 67, load 17, the missing timeline null, the
    // state 0. Lookups that would return an object give null, and the counts of tracks and
    // profiles give 0 instead of throwing.
    const std::vector<std::string> lines = PlayDocument(body);
    // A seek without a streamer to feed the presenter is refused as an invalid operation; stepping
    // is not offered.
    EXPECT_EQ(lines, (std::vector<std::string>{"67", "17", "null", "0", "undefined", "undefined", "false", "19", "16",
                                               "null", "null", "0", "17", "17", "-1", "0", "null", "6", "0", "17", "6"}))
        << Joined(lines);
}

// The timeline's cue points, edits and pauses before a load: null where the value is an object,
// the codes of the streamer's absence otherwise; the settings are only kept.
TEST(AVStreamClasses, TheTimelineEditsAnswerBeforeALoad) {
    // The first six calls would return an object and trace null. The calls after them return an
    // object even now, whose `result` is read: 6 for the two pause calls, 0 for the three tag
    // lists, of which the last is empty and accepted too.
    const std::string body =
        kSourceAndStream + Trace(OnSource("        pushbyte 0\n        pushbyte 0\n        callproperty getCuePoint, 2\n")) +
        Trace(OnSource("        pushdouble 1.5\n        pushbyte 1\n        callproperty insertByVirtualTime, 2\n")) +
        Trace(OnSource("        pushbyte 0\n        pushdouble 1.5\n        pushbyte 1\n"
                       "        callproperty insertByLocalTime, 3\n")) +
        Trace(OnSource("        pushdouble 1\n        pushdouble 2\n        callproperty removeByVirtualTime, 2\n")) +
        Trace(OnSource("        pushdouble 1\n        pushdouble 2\n        pushtrue\n"
                       "        callproperty removeByVirtualTimeWithReplacement, 3\n")) +
        Trace(OnSource("        pushbyte 0\n        pushdouble 1\n        pushdouble 2\n        pushfalse\n"
                       "        callproperty removeByLocalTime, 4\n")) +
        Trace(OnSource("        pushbyte 0\n        callproperty setPauseAtPeriodEnd, 1\n        getproperty result\n")) +
        Trace(OnSource("        pushbyte 0\n        callproperty clearPauseAtPeriodEnd, 1\n        getproperty result\n")) +
        Trace(OnSource(Str("#EXT-X-KESTREL-AD") + "        newarray 1\n        callproperty setCuePointTags, 1\n"
                       "        getproperty result\n")) +
        Trace(OnSource(Str("#EXT-X-A") + Str("#EXT-X-B") + "        newarray 2\n"
                       "        callproperty setSubscribedTags, 1\n        getproperty result\n")) +
        Trace(OnSource("        newarray 0\n        callproperty setSubscribedTagsForBackgroundManifest, 1\n"
                       "        getproperty result\n")) +
        OnSource("        pushbyte 5\n        setproperty masterUpdateInterval\n") + Trace(Str("kept"));
    // The update interval's setter has no result to trace. The word "kept" behind it is the proof
    // that it did not throw, since an error there would have kept the line from appearing.
    const std::vector<std::string> lines = PlayDocument(body);
    EXPECT_EQ(lines, (std::vector<std::string>{"null", "null", "null", "null", "null", "null", "6", "6", "0", "0", "0",
                                               "kept"}))
        << Joined(lines);
}

// The counterpart of the misuse test: values next to the refused ones that must pass, such as a
// cookie header with its line break at the end rather than inside, or three header values rather
// than four.
TEST(AVStreamClasses, TheyKeepTheSettingsScriptsGive) {
    // The volume is held between 0 and 1 and in whole percents: 1.7 reads back as 1, -1 as 0, and
    // 0.305 as 0.3. The networking parameters are given as true, false, true, so that two
    // neighbouring arguments swapped in the constructor would show.
    const std::string body =
        kSourceAndStream + OnStream("        pushdouble 1.7\n        setproperty volume\n") +
        Trace(OnStream("        getproperty volume\n")) +
        OnStream("        pushbyte -1\n        setproperty volume\n") + Trace(OnStream("        getproperty volume\n")) +
        OnStream("        pushdouble 0.305\n        setproperty volume\n") +
        Trace(OnStream("        getproperty volume\n")) +
        OnSource("        findpropstrict \"kestrel.media\"::AVNetworkingParams\n        pushtrue\n        pushfalse\n"
                 "        pushtrue\n" +
                 Str("http://check.example/") +
                 "        constructprop \"kestrel.media\"::AVNetworkingParams, 4\n        setproperty networkingParams\n") +
        Trace(OnSource("        getproperty networkingParams\n        getproperty forceNativeNetworking\n")) +
        Trace(OnSource("        getproperty networkingParams\n        getproperty readSetCookieHeader\n")) +
        Trace(OnSource("        getproperty networkingParams\n        getproperty useCookieHeaderForAllRequests\n")) +
        Trace(OnSource("        getproperty networkingParams\n        getproperty networkDownVerificationUrl\n")) +
        OnSource(Str("a=1\\r\\n") + "        setproperty cookieHeader\n") +
        OnSource(Str("X-ID") + "        newarray 0\n        callpropvoid addCustomHeader, 2\n") +
        OnSource(Str("x-moneytrace") + Str("a") + Str("b") + Str("c") +
                 "        newarray 3\n        callpropvoid addCustomHeader, 2\n") +
        Trace(Str("kept")) +
        Trace("        findpropstrict \"kestrel.media\"::AVCaptionStyle\n"
              "        constructprop \"kestrel.media\"::AVCaptionStyle, 0\n        getproperty bottomInset\n");
    // The cookie and header calls trace nothing themselves; "kept" comes after them and so stands
    // for all of them having passed. The last line is the inset of a caption style made without
    // arguments.
    const std::vector<std::string> lines = PlayDocument(body);
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "0", "0.3", "true", "false", "true", "http://check.example/",
                                               "kept", "0"}))
        << Joined(lines);
}

// Before playback the presenter takes the decoder choice, and the stream keeps what it took.
TEST(AVStreamClasses, TheDecoderChoiceIsKeptUntilPlaybackStarts) {
    // The choice is true until a script sets it. Setting false a second time checks that the
    // property stores the value and does not toggle, and the last step that the way back to true
    // is open.
    const std::string body =
        kSourceAndStream + Trace(OnStream("        getproperty useHardwareDecoder\n")) +
        OnStream("        pushfalse\n        setproperty useHardwareDecoder\n") +
        Trace(OnStream("        getproperty useHardwareDecoder\n")) +
        OnStream("        pushfalse\n        setproperty useHardwareDecoder\n") +
        Trace(OnStream("        getproperty useHardwareDecoder\n")) +
        OnStream("        pushtrue\n        setproperty useHardwareDecoder\n") +
        Trace(OnStream("        getproperty useHardwareDecoder\n"));
    const std::vector<std::string> lines = PlayDocument(body);
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "false", "false", "true"})) << Joined(lines);
}

// These conversions are static, so they are tested without a document or a stream. The values sit
// at the edges where rounding or clamping sets in.
TEST(AVStreamClasses, TheNativesConvertTheirArgumentsSo) {
    using kestrel_api::AVStreamObject;
    // The result needs 64 bits: 12.5 seconds are 12500000000 ns, beyond what a 32-bit integer
    // holds.
    EXPECT_EQ(AVStreamObject::SecondsToNs(1.5), 1500000000);
    EXPECT_EQ(AVStreamObject::SecondsToNs(12.5), 12500000000);
    // Nanoseconds are rounded to the nearest: 0.6 ns becomes 1 and 0.4 ns becomes 0. Cutting the
    // fraction off would give 0 for both.
    EXPECT_EQ(AVStreamObject::SecondsToNs(0.6e-9), 1);
    EXPECT_EQ(AVStreamObject::SecondsToNs(0.4e-9), 0);
    // Milliseconds, unlike nanoseconds, lose their fraction: 2000.9 ms becomes 2000, not 2001.
    EXPECT_EQ(AVStreamObject::SecondsToMs(2.0009), 2000);
    // Volumes outside 0 to 1 are clamped before they become a percentage, which is why a script
    // reads back 0 after setting -1.
    EXPECT_EQ(AVStreamObject::VolumePercent(-1), 0);
    EXPECT_EQ(AVStreamObject::VolumePercent(1.7), 100);
    // The speed is clamped to the range 0.5 to 2, and 1.25 inside it passes unchanged. These
    // values are exact as floats, so comparing for equality holds.
    EXPECT_EQ(AVStreamObject::PlaySpeed(0.1), 0.5f);
    EXPECT_EQ(AVStreamObject::PlaySpeed(3), 2.0f);
    EXPECT_EQ(AVStreamObject::PlaySpeed(1.25), 1.25f);
}

// What a streamer reports reaches its listener's queue as the records the drain dispatches: a
// finished load its update and, when it failed, an error with the streamer's text; a background
// manifest's listener makes every update a background one and keeps only loads and errors.
TEST(AVStreamClasses, ListenersQueueWhatTheirStreamerReports) {
    using kestrel_api::AVSourceEventRecord;
    using kestrel_api::AVSourceListener;
    // The parts of a record that both listeners are compared by. A record without text is written
    // as "(none)", which keeps it apart from one that has an empty text.
    struct Expected {
        int32_t kind, value;
        std::string text;
        bool isError;
    };
    // Pops until the queue is empty, oldest record first. The text is read only when the record
    // says it has one.
    auto drain = [](AVSourceListener& l) {
        std::vector<Expected> out;
        AVSourceEventRecord r;
        while (l.Pop(&r)) out.push_back({r.kind, r.value, r.hasText ? r.text : "(none)", r.isError});
        return out;
    };
    // The same seven reports go to both listeners, so that the difference in what comes out is due
    // to the background flag alone: ten records from the main one, seven from the background one.
    auto report = [](AVSourceListener& l) {
        l.OnManifestLoaded(0, UTF8String("url::=a"));
        // A negative result is the failed load: it queues the load and its update like the
        // successful one, and then an error record with the same -5 and the text.
        l.OnManifestLoaded(-5, UTF8String("url::=b"));
        l.OnTrackInfoChanged(1);
        // A notification becomes an error record as well, but with isError false. Its empty text
        // is recorded as no text.
        l.OnNotification(7, UTF8String(""), false);
        l.OnDownloadInfo(UTF8String("k::=v"));
        // Empty download information still makes a record on the main listener, one without text.
        l.OnDownloadInfo(UTF8String(""));
        l.OnTimelineEvent(0, 9, 4, 2500000000);
    };
    const int32_t kLoad = AVSourceEventRecord::kLoadComplete, kUpdate = AVSourceEventRecord::kManifestUpdate,
                  kError = AVSourceEventRecord::kError, kBackground = AVSourceEventRecord::kBackgroundError,
                  kInfo = AVSourceEventRecord::kLoadInfo, kManifest = AVSourceEventRecord::kManifestLoaded;
    // On the main listener an update carries 0 after a load and the reported 1 after a track
    // change; on the background one it is 3 in all three places. The download information and the
    // timeline event leave nothing in the background queue.
    struct Case {
        bool background;
        std::vector<Expected> records;
    } cases[] = {
        {false,
         {{kLoad, 0, "(none)", false}, {kUpdate, 0, "(none)", false}, {kLoad, -5, "(none)", false},
          {kUpdate, 0, "(none)", false}, {kError, -5, "url::=b", true}, {kUpdate, 1, "(none)", false},
          {kError, 7, "(none)", false}, {kInfo, 0, "k::=v", false}, {kInfo, 0, "(none)", false},
          {kManifest, 0, "(none)", false}}},
        {true,
         {{kLoad, 0, "(none)", false}, {kUpdate, 3, "(none)", false}, {kLoad, -5, "(none)", false},
          {kUpdate, 3, "(none)", false}, {kBackground, -5, "url::=b", true}, {kUpdate, 3, "(none)", false},
          {kBackground, 7, "(none)", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background ? "background" : "main");
        // A fresh listener for each case, so no record of the case before is left in its queue.
        AVSourceListener listener(c.background);
        report(listener);
        const std::vector<Expected> got = drain(listener);
        // Stops before the loop, which indexes the expected records by the number of records
        // received.
        ASSERT_EQ(got.size(), c.records.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].kind, c.records[i].kind);
            EXPECT_EQ(got[i].value, c.records[i].value);
            EXPECT_EQ(got[i].text, c.records[i].text);
            EXPECT_EQ(got[i].isError, c.records[i].isError);
        }
    }
    // The manifest a timeline loaded keeps its handle, the caller's value and its length.
    AVSourceListener main(false);
    // Four different numbers, so that a mix-up of the fields shows: the report above passed 0 as
    // the handle and compared neither value2, value3 nor the time.
    main.OnTimelineEvent(18, 9, 4, 2500000000);
    AVSourceEventRecord r;
    ASSERT_TRUE(main.Pop(&r));
    EXPECT_EQ(r.value, 18);
    // The fields do not follow the order of the arguments: the third argument lands in value2 and
    // the second in value3.
    EXPECT_EQ(r.value2, 4);
    EXPECT_EQ(r.value3, 9);
    EXPECT_EQ(r.timeNs, 2500000000);
    // One timeline event makes one record, with no update beside it.
    EXPECT_FALSE(main.Pop(&r));
}

// The presenter's reports reach the stream's queue as records in the order told: a decoder
// report only when something changed (both kinds at the first), a switch's time in seconds and
// its description (empty without one); a queued message is held until the queue goes.
TEST(AVStreamClasses, TheStreamsListenerQueuesWhatThePresenterReports) {
    using kestrel_api::AVStreamEventRecord;
    using kestrel_api::AVStreamListener;
    // For a decoder record `value` is the reported platform and `flag` the decoder; for a render
    // record `value` stays 0 and `flag` is the render argument.
    struct Expected {
        int32_t kind, value;
        bool flag;
    };
    const int32_t kDecoder = AVStreamEventRecord::kDecoderType, kRender = AVStreamEventRecord::kRenderType;
    // The rows are steps of one sequence, each judged against the row before, so they cannot be
    // reordered. Row two repeats row one and queues nothing; in row five only the platform goes
    // from 0 to 2, which is enough for a decoder record; the last row changes both kinds.
    struct Report {
        uint8_t platform, decoder, render;
        std::vector<Expected> records;
    } reports[] = {
        {0, 0, 0, {{kDecoder, 0, false}, {kRender, 0, false}}},
        {0, 0, 0, {}},
        {0, 0, 1, {{kRender, 0, true}}},
        {0, 1, 1, {{kDecoder, 0, true}}},
        {2, 1, 1, {{kDecoder, 2, true}}},
        {2, 0, 0, {{kDecoder, 2, false}, {kRender, 0, false}}},
    };
    // One listener serves all rows, since it has to remember the last report to tell what changed.
    AVStreamListener listener;
    AVStreamEventRecord r;
    for (const Report& report : reports) {
        // The loop variable is a reference into the array, so the pointer difference is the row's
        // index.
        SCOPED_TRACE(int(&report - reports));
        listener.OnDecoderInfo(report.platform, report.decoder, report.render);
        for (const Expected& e : report.records) {
            ASSERT_TRUE(listener.Pop(&r));
            EXPECT_EQ(r.kind, e.kind);
            EXPECT_EQ(r.value, e.value);
            EXPECT_EQ(r.flag, e.flag);
        }
        // Nothing more may be queued than the row lists. This also leaves the queue empty for the
        // next row.
        EXPECT_FALSE(listener.Pop(&r));
    }
    // A null description is allowed and gives an empty text. The numbers behind the time go to
    // value, value2 and value3 in the order given.
    listener.OnStreamSwitch(2500000000, 1, 800000, nullptr, 7);
    listener.OnStreamSwitch(-500000000, 0, 1500000, "to 1.5M", 0);
    ASSERT_TRUE(listener.Pop(&r));
    EXPECT_EQ(r.kind, AVStreamEventRecord::kStreamSwitch);
    EXPECT_EQ(r.seconds, 2.5);
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.value2, 800000);
    EXPECT_EQ(r.value3, 7);
    EXPECT_EQ(r.text, "");
    ASSERT_TRUE(listener.Pop(&r));
    // The time keeps its sign: -500000000 ns becomes -0.5 seconds.
    EXPECT_EQ(r.seconds, -0.5);
    EXPECT_EQ(r.text, "to 1.5M");
    EXPECT_FALSE(listener.Pop(&r));

    // Made with one reference, which belongs to the test. The inner block ends the queue's life
    // while the message is still in it, never popped.
    auto* message = new MediaSample();
    {
        AVStreamListener queue;
        queue.OnMediaData(message);
        queue.OnPlayState(3);
        // The queue added one reference of its own, and the play state queued behind the message
        // did not make it let go.
        EXPECT_EQ(message->refCount, 2);
    }
    // The queue's destructor gave back the reference of a record nobody took; without that the
    // message would leak.
    EXPECT_EQ(message->refCount, 1);
    // Gives back the test's own reference, the last one.
    message->Release();
}

// Both are static readers of text, tested without a source. A cookie header is what the
// `cookieHeader` setter takes, so the texts refused here are the ones that make a script's
// assignment throw.
TEST(AVStreamClasses, LoadInformationAndCookieTextsAreReadSo) {
    using kestrel_api::AVSegmentedSourceObject;
    // Entries are separated by commas and split at "::=". One without the separator or with an
    // empty key is skipped, and a repeated key is reported each time, in order. A comma at the
    // very start is no separator: ",a::=1" gives the key ",a".
    const std::vector<std::pair<std::string, std::vector<std::string>>> infos = {
        {"a::=1,b::=2", {"a=1", "b=2"}},
        {"x", {}},
        {"::=skip,k::=v", {"k=v"}},
        {",a::=1", {",a=1"}},
        {"a::=1,a::=2", {"a=1", "a=2"}},
    };
    for (const auto& [text, expected] : infos) {
        std::vector<std::string> got;
        AVSegmentedSourceObject::ForEachLoadInfoEntry(
            text, [&](const std::string& k, const std::string& v) { got.push_back(k + "=" + v); });
        EXPECT_EQ(got, expected) << text;
    }
    std::string header;
    EXPECT_TRUE(AVSegmentedSourceObject::CookieHeaderOf("a=1; b=2", &header));
    EXPECT_EQ(header, "a=1; b=2");
    // A single line break at the end is taken off, so "a=1\r\n" yields "a=1".
    EXPECT_TRUE(AVSegmentedSourceObject::CookieHeaderOf("a=1\r\n", &header));
    EXPECT_EQ(header, "a=1");
    // A line break inside the text would start a header of its own, here X-Other, so the whole
    // text is refused rather than cut.
    EXPECT_FALSE(AVSegmentedSourceObject::CookieHeaderOf("a=1\r\nX-Other: 2", &header));
    // Just one line break is taken off the end; the second is then still there, and the text is
    // refused.
    EXPECT_FALSE(AVSegmentedSourceObject::CookieHeaderOf("a=1\r\n\r\n", &header));
}

}  // namespace

// Once a stream was made, the engine's threads run in entry frames of their own: an
// out-of-memory abort on one of them comes back to its frame rather than ending the process.
TEST(AVStreamClasses, EngineThreadsRunInAnEntryFrameOfTheirOwnOnceAStreamWasMade) {
    // Played for its effect alone: making the stream is what sets the threads up. The thread below
    // starts after the document has returned, so the arrangement has to outlast it.
    PlayDocument(kSourceAndStream);
    ASSERT_NE(corvex::GCHeap::instance(), nullptr);
    // The thread needs a kernel. One that already exists in this process is used as it is, and
    // only one made here is released again below.
    const bool ownKernel = GetKernel() == nullptr;
    if (ownKernel) Kernel::Create(0, nullptr, nullptr);
    // Written by the thread and read by the test without a lock, which holds because the test
    // looks at it after the join.
    struct Seen {
        bool ran = false;
        corvex::EnterFrame* frame = nullptr;
    } seen;
    Thread thread;
    thread.Create();
    ASSERT_TRUE(thread.Start(
        "engine",
        [](Thread*, void* argument) {
            auto* s = static_cast<Seen*>(argument);
            s->ran = true;
            // Kept to be compared with null and nothing else: the frame belongs to the thread's
            // run and must not be followed once that is over.
            s->frame = corvex::EnterFrame::current();
        },
        &seen));
    // Join takes its timeout through a pointer, hence the variable.
    int64_t forever = kWaitForever;
    EXPECT_TRUE(thread.Join(&forever));
    // The order matters: the thread is joined, then destroyed, and the kernel it ran under goes
    // last.
    thread.Destroy();
    if (ownKernel) Kernel::Release();
    EXPECT_TRUE(seen.ran);
    EXPECT_NE(seen.frame, nullptr);
    // The entry frame is a matter of each thread: the test's own, which entered none, still has no
    // current frame.
    EXPECT_EQ(corvex::EnterFrame::current(), nullptr);
}
