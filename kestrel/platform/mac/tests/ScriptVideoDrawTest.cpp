// A movie's script draws a Video that shows a stream into bitmap data, as a user's movie grabs
// a frame: the pictures are read as the stream's content. A server's pictures only once the
// server granted that ("|RtmpSampleAccess"), else a SecurityError that names the server; a
// file's as its own domain allows (the movie's domain, or another's whose policy file the
// stream asked for with checkPolicyFile). ActionScript 1 and 2 draw under the same rule. The
// server's sound follows its own grant: the mixer tells its sounds inaccessible without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/testing/LoopbackServer.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

using namespace streamtest;

// drawVideo(): the Video drawn into a new 160 x 120 bitmap data; traces "drawn " and the
// centre pixel (0xRRGGBB, decimal), or "refused ", the error's id and its message; then
// "grabbed".
const std::string kDrawVideo = R"(    method drawVideo() : void {
        getlocal0
        pushscope
        findpropstrict "kestrel.display"::BitmapData
        pushint 160
        pushint 120
        constructprop "kestrel.display"::BitmapData, 2
        setlocal1
    s:
        getlocal1
        getlocal0
        getproperty video
        callpropvoid draw, 1
        findpropstrict trace
        pushstring "drawn "
        getlocal1
        pushint 80
        pushint 60
        callproperty getPixel, 2
        add
        callpropvoid trace, 1
    e:
        jump d
    h:
        setlocal2
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "refused "
        getlocal2
        getproperty errorID
        add
        pushstring " "
        add
        getlocal2
        getproperty message
        add
        callpropvoid trace, 1
    d:
        findpropstrict trace
        pushstring "grabbed"
        callpropvoid trace, 1
        returnvoid
        .try from s to e target h
    }
    method onGrabNow(info:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "sounds inaccessible "
        getlex "kestrel.media"::SoundMixer
        callproperty areSoundsInaccessible, 0
        add
        callpropvoid trace, 1
        getlocal0
        callpropvoid drawVideo, 0
        returnvoid
    }
)";

// The stream's status handler code that draws once `code` came.
std::string DrawOn(const char* code) {
    return When(code, "drawn", "        getlocal0\n        callpropvoid drawVideo, 0\n");
}

const std::string kCheckPolicyFile = R"(        getlocal0
        getproperty ns
        pushtrue
        setproperty checkPolicyFile
)";

class ScriptVideoDraw : public ScriptNetStream {
protected:
    // The mix goes to a sink of the case's own, so that the mixer keeps the streams' sound
    // channels and can tell whose sound plays.
    ScriptVideoDraw() : sink_(new CaptureSoundOutput) {
        sink_->Init();
        globals_.soundMixer = sink_;  // the globals own it
        scripts_.LinkSound(player_);
    }
    ~ScriptVideoDraw() override { scripts_.UnlinkSound(); }
    CaptureSoundOutput* sink_;
    // The line the draw traced ("drawn ..." or "refused ..."); empty when it did not run.
    std::string Drawn() const {
        for (const std::string& t : traces)
            if (t.rfind("drawn ", 0) == 0 || t.rfind("refused ", 0) == 0 || t.rfind("pixel ", 0) == 0) return t;
        return "";
    }
    // A drawn (or traced) centre pixel is the video's yellow.
    static void ExpectYellow(const std::string& line, const char* prefix) {
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const uint32_t rgb = uint32_t(std::stoul(line.substr(std::string(prefix).size())));
        EXPECT_GT(int(rgb >> 16 & 0xFF), 200) << line;
        EXPECT_GT(int(rgb >> 8 & 0xFF), 200) << line;
        EXPECT_LT(int(rgb & 0xFF), 60) << line;
    }
};

// What a server of the case's own grants (nothing when `grant` is empty), whether its pictures
// may then be drawn and its sound read: the sound follows the grant's first value as the
// pictures follow its second.
struct GrantCase {
    const char* name;
    std::vector<AMFValue> grant;
    bool drawn;
    bool soundReadable;
};

// The case's server: it starts the play, grants what the case says, sends a second of silent
// sound, and then calls the client's onGrabNow, which asks whether the player's sounds may be
// read (and, in ActionScript 3, draws).
rtmptest::FakeServer GrantingServer(const GrantCase& c) {
    return rtmptest::FakeServer(
        [](rtmptest::FakeServer& s) { s.Accept(); },
        [&c](rtmptest::FakeServer& s, const RtmpCommand& command, uint32_t stream) {
            if (!AnswerLivePlay(s, command, stream)) return;
            std::vector<std::vector<AMFValue>> data;
            if (!c.grant.empty()) {
                data.push_back({AMFValue::String("|RtmpSampleAccess")});
                data.back().insert(data.back().end(), c.grant.begin(), c.grant.end());
            }
            for (const std::vector<AMFValue>& values : data) {
                std::unique_ptr<RtmpMessage> m = MakeRtmpData(values, false);
                m->SetTimestamp(0);
                m->SetStreamId(1);
                s.Message(*m, 5);
            }
            // 16-bit mono PCM at 44 kHz, 50 ms a message.
            constexpr uint8_t kPcm16Mono44k = 0x3E;
            std::vector<uint8_t> sound(1 + 4410, 0);
            sound[0] = kPcm16Mono44k;
            for (uint32_t t = 0; t < 1000; t += 50) {
                std::unique_ptr<RtmpMessage> m(RtmpMessage::Create(0));
                m->SetType(8);
                m->Append(sound.data(), uint32_t(sound.size()));
                m->SetTimestamp(t);
                m->SetStreamId(1);
                s.Message(*m, 4);
            }
            std::unique_ptr<RtmpMessage> grab = MakeRtmpData({AMFValue::String("onGrabNow"), AMFValue::Null()}, false);
            grab->SetTimestamp(600);
            grab->SetStreamId(1);
            s.Message(*grab, 5);
        });
}

class ScriptVideoDrawGrant : public ScriptVideoDraw, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(ScriptVideoDrawGrant, AServersPicturesAreReadOnlyOnceItGrantedThem) {
    const GrantCase& c = GetParam();
    rtmptest::FakeServer server = GrantingServer(c);
    PlayUntilTraced(MovieOf(StreamingMovie(server.Url(), "live", "", "", "", kDrawVideo)), "grabbed");
    EXPECT_TRUE(Traced(std::string("sounds inaccessible ") + (c.soundReadable ? "false" : "true"))) << Joined();
    const std::string drawn = Drawn();
    if (c.drawn) {
        EXPECT_EQ(drawn.rfind("drawn ", 0), 0u) << Joined();
        return;
    }
    EXPECT_EQ(drawn.rfind("refused 2123 Error #2123: Security sandbox violation: BitmapData.draw: ", 0), 0u)
        << Joined();
    EXPECT_NE(drawn.find(" cannot access " + server.Url() + ". No policy files granted access."), std::string::npos)
        << drawn;
}

// The stream's sound heard beside the mixer, through a stream audio player of its own: with a
// buffer time of 0, or on an ActionScript 2 clip that attached the stream's audio.
enum class SoundPath { kZeroBuffer, kClipAttach };

// The stream audio players' system outputs take each block and hand it back; what they were
// given outlives the players, which go with the player's streams after the case's members.
class ScriptStreamSoundGrant : public ScriptVideoDraw,
                               public ::testing::WithParamInterface<std::tuple<GrantCase, SoundPath>> {
protected:
    ScriptStreamSoundGrant() {
        StreamAudioRegistry::Shared().SetSystemOutputs([](StreamAudioPlayer* p) {
            static std::mutex* lock = new std::mutex;
            static std::vector<int16_t>* heard = new std::vector<int16_t>;
            return std::unique_ptr<StreamAudioOutput>(std::make_unique<streamaudiotest::RecordingOutput>(p, lock, heard));
        });
        avm1::MicrophoneServices services;
        services.streamAudio = &StreamAudioRegistry::Shared();
        scripts_.SetMicrophoneServices(services);
    }
    ~ScriptStreamSoundGrant() override { StreamAudioRegistry::Shared().SetSystemOutputs(nullptr); }
};

TEST_P(ScriptStreamSoundGrant, TheSoundIsReadableOnlyOnceTheServerGrantedIt) {
    const auto& [c, path] = GetParam();
    rtmptest::FakeServer server = GrantingServer(c);
    if (path == SoundPath::kZeroBuffer) {
        const std::string noBuffer = R"(        getlocal0
        getproperty ns
        pushint 0
        setproperty bufferTime
)";
        PlayUntilTraced(MovieOf(StreamingMovie(server.Url(), "live", "", "", noBuffer, kDrawVideo)), "grabbed");
    } else {
        // _root.attachAudio(ns); ns.onGrabNow asks a Sound whether the player's sounds may be read.
        const std::string attach = R"(push "ns"
getvariable
push 1, "_root"
getvariable
push "attachAudio"
callmethod
pop
push "ns"
getvariable
push "onGrabNow"
function (info) {
  push "sounds inaccessible ", 0, 0, "Sound"
  newobject
  push "areSoundsInaccessible"
  callmethod
  add2
  trace
  push "grabbed"
  trace
}
setmember
)";
        PlayUntilTraced(Avm1StreamingMovie(server.Url(), "live", "", true, attach, "", "0.5", 0, 9), "grabbed");
    }
    EXPECT_TRUE(Traced(std::string("sounds inaccessible ") + (c.soundReadable ? "false" : "true"))) << Joined();
}

const GrantCase kGrantCases[] = {
    {"None", {}, false, false},
    {"SoundOnly", {AMFValue::Boolean(true), AMFValue::Boolean(false)}, false, true},
    {"SoundAloneWithoutThePicturesValue", {AMFValue::Boolean(true)}, false, true},
    {"Pictures", {AMFValue::Boolean(false), AMFValue::Boolean(true)}, true, false},
};

INSTANTIATE_TEST_SUITE_P(
    Grants, ScriptStreamSoundGrant,
    ::testing::Combine(::testing::ValuesIn(kGrantCases), ::testing::Values(SoundPath::kZeroBuffer, SoundPath::kClipAttach)),
    [](const ::testing::TestParamInfo<std::tuple<GrantCase, SoundPath>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == SoundPath::kZeroBuffer ? "WithoutABuffer" : "OnAnAttachedClip");
    });

INSTANTIATE_TEST_SUITE_P(Grants, ScriptVideoDrawGrant, ::testing::ValuesIn(kGrantCases),
                         [](const ::testing::TestParamInfo<GrantCase>& info) { return std::string(info.param.name); });

// nginx grants its subscribers their pictures: the drawn bitmap holds the video's last second.
TEST_F(ScriptVideoDraw, AStreamingServersGrantLetsTheVideoBeDrawn) {
    auto nginx = std::make_unique<rtmptest::NginxRtmp>(folder_);
    if (!nginx->Why().empty()) GTEST_SKIP() << nginx->Why();
    ASSERT_FALSE(TwoColourFlv(nginx->media()).empty()) << "ffmpeg made no file";
    PlayUntilTraced(
        MovieOf(StreamingMovie(nginx->Url("vod"), "colours.flv", "", DrawOn("NetStream.Buffer.Empty"), "", kDrawVideo)),
        "grabbed");
    ExpectYellow(Drawn(), "drawn ");
}

// Where the movie comes from (the file is always on 127.0.0.1; no host for a local movie the
// user trusts), whether the stream asks for the file's policy file, which lets every domain
// in, and whether the draw goes through.
struct FileCase {
    const char* name;
    const char* movieHost;
    bool checkPolicyFile;
    bool drawn;
};

class ScriptVideoDrawFile : public ScriptVideoDraw, public ::testing::WithParamInterface<FileCase> {
protected:
    void SetUp() override {
        flv_ = TwoColourFlv(folder_.path());
        ASSERT_FALSE(flv_.empty()) << "ffmpeg made no file";
        const std::string policy = "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>";
        server_ = std::make_unique<LoopbackServer>(std::map<std::string, std::string>{
            {"/colours.flv", Ok(flv_)}, {"/crossdomain.xml", Reply(200, "text/x-cross-domain-policy", policy)}});
        ASSERT_NE(0, server_->port());
        // No host: the case's own trusted local movie.
        if (GetParam().movieHost)
            movieUrl_ =
                std::string("http://") + GetParam().movieHost + ":" + std::to_string(server_->port()) + "/movie.swf";
    }
    std::vector<uint8_t> flv_;
    std::unique_ptr<LoopbackServer> server_;
    std::string movieUrl_;
};

// A file from the movie's own domain is drawn; one from another domain is refused unless the
// stream asked for that domain's policy file and the file lets the movie's domain in.
TEST_P(ScriptVideoDrawFile, AFilesPicturesAreReadAsItsDomainAllows) {
    const FileCase& c = GetParam();
    PlayUntilTraced(MovieOf(StreamingMovie("", server_->Url("/colours.flv"), "", DrawOn("NetStream.Play.Stop"),
                                           c.checkPolicyFile ? kCheckPolicyFile : "", kDrawVideo)),
                    "grabbed", movieUrl_);
    const std::string drawn = Drawn();
    // The file's domain is asked for its policy only when the stream said so.
    EXPECT_EQ(server_->CountFor("/crossdomain.xml"), c.checkPolicyFile ? 1u : 0u);
    if (c.drawn) {
        ExpectYellow(drawn, "drawn ");
        return;
    }
    EXPECT_EQ(drawn.rfind("refused 212", 0), 0u) << Joined();
    EXPECT_NE(drawn.find("BitmapData.draw: " + movieUrl_ + " cannot access " + server_->Url("/colours.flv")),
              std::string::npos)
        << drawn;
}

INSTANTIATE_TEST_SUITE_P(Domains, ScriptVideoDrawFile,
                         ::testing::Values(FileCase{"ATrustedLocalMovie", nullptr, false, true},
                                           FileCase{"TheMoviesDomain", "127.0.0.1", false, true},
                                           FileCase{"AnotherDomainWithoutPolicyFile", "localhost", false, false},
                                           FileCase{"AnotherDomainWhosePolicyFileLetsItIn", "localhost", true, true}),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// ActionScript 2's draw of the video under the same rule: where it is refused the bitmap keeps
// its pixels.
TEST_P(ScriptVideoDrawFile, ActionScript2DrawsUnderTheSameRule) {
    const FileCase& c = GetParam();
    const std::string draw = R"(push "bd", 0, false, 120, 160, 4, "kestrel"
getvariable
push "display"
getmember
push "BitmapData"
newmethod
setvariable
push "vid"
getvariable
push 1, "bd"
getvariable
push "draw"
callmethod
pop
push "pixel ", 60, 80, 2, "bd"
getvariable
push "getPixel"
callmethod
add2
trace
push "grabbed"
trace
)";
    const std::string checkPolicyFile =
        c.checkPolicyFile ? "push \"ns\"\ngetvariable\npush \"checkPolicyFile\", true\nsetmember\n" : "";
    PlayUntilTraced(Avm1StreamingMovie("", server_->Url("/colours.flv"), Avm1When("NetStream.Play.Stop", "drw", draw),
                                       true, checkPolicyFile),
                    "grabbed", movieUrl_);
    if (c.drawn)
        ExpectYellow(Drawn(), "pixel ");
    else
        EXPECT_EQ(Drawn(), "pixel 0") << Joined();
}

}  // namespace
