#pragma once
// The movie of the AVStream cases and its fixture: a document class that shows an AVStream on
// the stage's first stage video and traces its events and results, and ffmpeg's test picture
// and tone cut into an HLS or DASH stream, served from a loopback HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/testing/LoopbackServer.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"
#include "kestrel/platform/mac/tests/StageVideoMovies.h"
#include "kestrel/platform/mac/tests/StreamSoundCapture.h"

namespace avstreamtest {

using namespace streamtest;
using namespace stagevideotest;

// Traces `label` and the AVResult of `call` on the stream or the source.
inline std::string TraceResult(const std::string& label, const std::string& object, const std::string& call)
{
    return R"(        findpropstrict trace
        pushstring ")" + label + R"( "
        getlocal0
        getproperty )" + object + "\n" + call + R"(        getproperty result
        add
        callpropvoid trace, 1
)";
}

// A status event's type, result and description, after `prefix`.
inline std::string StatusHandler(const std::string& name, const std::string& prefix)
{
    return "    method " + name + R"((e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring ")" + prefix + R"( "
        getlocal1
        getproperty notificationType
        add
        pushstring " "
        add
        getlocal1
        getproperty result
        getproperty result
        add
        pushstring " "
        add
        getlocal1
        getproperty description
        add
        callpropvoid trace, 1
        returnvoid
    }
)";
}

// The document class: the stage's first stage video at (20, 20), a segmented source and a
// stream (`setup` runs once both are made; `moreMembers` are the class's too); plays before the stream is shown and before anything loads, then loads `url` and
// plays once the stream is ready. Every play state and status is traced, "ended" at the end.
inline std::string AVStreamMovie(const std::string& url, const std::string& whenPlaying = "", const std::string& type = "HLS",
                                 const std::string& setup = "", const std::string& moreMembers = "")
{
    const std::string ctor = stagevideotest::kFirstStageVideo + R"(        getlocal0
        findpropstrict "kestrel.media"::AVSegmentedSource
        constructprop "kestrel.media"::AVSegmentedSource, 0
        setproperty src
        getlocal0
        findpropstrict "kestrel.media"::AVStream
        getlocal0
        getproperty src
        constructprop "kestrel.media"::AVStream, 1
        setproperty avs
)" + setup + R"(        getlocal0
        getproperty avs
        pushstring "avPlayState"
        getlocal0
        getproperty onPlayState
        callpropvoid addEventListener, 2
        getlocal0
        getproperty avs
        pushstring "avStatus"
        getlocal0
        getproperty onStreamStatus
        callpropvoid addEventListener, 2
        getlocal0
        getproperty src
        pushstring "avStatus"
        getlocal0
        getproperty onSourceStatus
        callpropvoid addEventListener, 2
)" + TraceResult("unattached", "avs", "        callproperty play, 0\n") + R"(        getlocal0
        getproperty sv
        getlocal0
        getproperty avs
        callpropvoid attachAVStream, 1
)" + TraceResult("unloaded", "avs", "        callproperty play, 0\n") +
                             TraceResult("load", "src", "        pushstring \"" + url +
                                                            "\"\n        pushstring \"" + type + "\"\n        callproperty load, 2\n");
    const std::string members = R"(    var sv
    var src
    var avs
    var sought
    method onPlayState(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "state "
        getlocal1
        getproperty playState
        getproperty state
        add
        callpropvoid trace, 1
        getlocal1
        getproperty playState
        getproperty state
        pushbyte 1
        ifne notReady
)" + TraceResult("play", "avs", "        callproperty play, 0\n") + R"(    notReady:
        getlocal1
        getproperty playState
        getproperty state
        pushbyte 3
        ifne notPlaying
)" + whenPlaying + R"(    notPlaying:
        getlocal1
        getproperty playState
        getproperty state
        pushbyte 5
        ifne notEnded
)" + kTraceStageVideoSize + R"(        getlocal0
        getproperty src
        callproperty getTimeline, 0
        coerce_a
        setlocal2
        findpropstrict trace
        pushstring "timeline "
        getlocal2
        getproperty type
        add
        pushstring " "
        add
        getlocal2
        getproperty virtualDuration
        add
        pushstring " "
        add
        getlocal2
        getproperty complete
        add
        pushstring " profiles "
        add
        getlocal0
        getproperty src
        pushbyte 0
        callproperty getABRProfileCount, 1
        add
        callpropvoid trace, 1
        findpropstrict trace
        pushstring "ended"
        callpropvoid trace, 1
    notEnded:
        returnvoid
    }
)" + StatusHandler("onStreamStatus", "stream") +
                                StatusHandler("onSourceStatus", "source") + moreMembers;
    return DocumentSource(ctor, members);
}

// How ffmpeg cuts the stream, and what the source is told it is.
struct Container {
    const char* name;
    const char* type;      // the load's container type
    const char* manifest;  // the file the load names
    const char* muxer;     // ffmpeg's options
};

inline const Container kHls{"HLS", "HLS", "stream.m3u8", "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts"};
inline const Container kDash{"DASH", "DASH", "stream.mpd", "-f dash -seg_duration 1 -use_template 1 -use_timeline 1"};

class AVStreamPlayback : public streamtest::CapturedSoundStream {
protected:
    // ffmpeg's moving test picture and a tone, H.264 and AAC, cut into one-second segments.
    bool MakeStream(const Container& c = kHls)
    {
        media_ = folder_ / "media";
        std::filesystem::create_directories(media_);
        return videotest::Shell("cd '" + media_ + "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i "
                                "sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -profile:v baseline "
                                "-pix_fmt yuv420p -colorspace smpte170m -g 25 -c:a aac -ar 44100 -ac 2 " +
                                std::string(c.muxer) + " " + c.manifest);
    }
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> answers;
        for (const auto& entry : std::filesystem::directory_iterator(media_))
            answers["/" + entry.path().filename().string()] = Ok(videotest::ReadFile(entry.path().string()));
        return answers;
    }
    std::string media_;
};

// Pictures whose eight stripes (20 pixels each) spell their number in binary, dark for 0 and
// light for 1, with a beep every half second whose pitch tells which it is; H.264 with a key
// frame each second and AAC, cut into `muxer`'s segments.
class StripedStream : public AVStreamPlayback {
protected:
    static constexpr int kStripes = 8;
    bool MakeStripedStream(double seconds, const std::string& muxer)
    {
        media_ = folder_ / "media";
        std::filesystem::create_directories(media_);
        const std::string d = std::to_string(seconds);
        return videotest::Shell(
            "cd '" + media_ +
            "' && ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=160x120:r=25:d=" + d + ",format=gray,"
            "geq=lum='if(mod(floor(N/pow(2\\,floor(X/20)))\\,2)\\,235\\,16)',format=yuv420p\" "
            "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,0.5)\\,0.04)\\,0.5*sin(2*PI*(600+200*floor(2*t))*t)\\,0)':s=44100:d=" + d + "\" "
            "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -ar 44100 -ac 2 " +
            muxer);
    }
    // The number the picture on the stage video spells; -1 for none of the stream's (below
    // `count`).
    int PictureShown(int count)
    {
        Draw(file_.movie);
        int n = 0;
        for (int i = 0; i < kStripes; ++i) {
            const auto rgb = Rgb(kViewX + 20 * i + 10, kViewY + kHeight / 2);
            const int level = rgb[0] + rgb[1] + rgb[2];
            if (level > 3 * 170)
                n |= 1 << i;
            else if (level > 3 * 90)
                n = -1 - kStripes * 1000;  // neither dark nor light: no picture of ours
        }
        // All eight light is the stage's white where no picture came yet (after a seek too):
        // the stream numbers only its own pictures.
        if (n >= count)
            n = -1;
        return n < 0 ? -1 : n;
    }
};

}  // namespace avstreamtest
