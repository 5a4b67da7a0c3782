#pragma once
// HLS streams with WebVTT subtitle renditions, cut by ffmpeg from the tests' own cues: 4 s of
// pictures and a tone in 1 s transport stream segments, each rendition's cues cut beside them.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace captiontest {

// ffmpeg's H.264 options of the tests' subtitled streams: a key frame every second.
constexpr const char* kSubtitledVideoCodec = "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0";

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// In folder: master.m3u8, naming media_0.m3u8 and, in the subtitle group "subs", the
// rendition ffmpeg cut from cues (DEFAULT=YES). video is the lavfi picture source, options
// further encoder options.
inline bool MakeSubtitledHls(const std::string& folder, const std::string& video, const std::string& options,
                             const std::string& cues) {
    std::ofstream(folder + "/subs.vtt") << cues;
    return Shell("cd '" + folder + "' && ffmpeg -nostdin -v error -y -f lavfi -i " + video +
                 " -f lavfi -i sine=sample_rate=48000 -i subs.vtt -t 4 -map 0:v -map 1:a -map 2:s " +
                 kSubtitledVideoCodec + " " + options + " -c:a aac -c:s webvtt -f hls -hls_time 1 -hls_list_size 0 "
                 "-hls_segment_type mpegts -var_stream_map 'v:0,a:0,s:0,sgroup:subs' -master_pl_name master.m3u8 "
                 "-hls_segment_filename 'seg_%v_%d.ts' 'media_%v.m3u8'");
}

// A further rendition of the group, named name (files name_*): ffmpeg cuts its cues beside the
// same pictures, so that its segments keep the stream's times, and the master playlist names
// it after ffmpeg's own.
inline bool AddSubtitleRendition(const std::string& folder, const std::string& video, const std::string& options,
                                 const std::string& cues, const std::string& name, const std::string& language) {
    std::ofstream(folder + "/" + name + ".vtt") << cues;
    if (!Shell("cd '" + folder + "' && ffmpeg -nostdin -v error -y -f lavfi -i " + video + " -i '" + name +
               ".vtt' -t 4 -map 0:v -map 1:s " + kSubtitledVideoCodec + " " + options +
               " -c:s webvtt -f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts "
               "-var_stream_map 'v:0,s:0,sgroup:subs' -hls_segment_filename '" + name + "_%v_%d.ts' '" + name +
               "_%v.m3u8'"))
        return false;
    std::string master;
    {
        std::ifstream in(folder + "/master.m3u8");
        master.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t media = master.find("#EXT-X-MEDIA:");
    if (media == std::string::npos) return false;
    master.insert(master.find('\n', media) + 1, "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"" + name +
                                                    "\",LANGUAGE=\"" + language + "\",URI=\"" + name + "_0_vtt.m3u8\"\n");
    std::ofstream(folder + "/master.m3u8", std::ios::trunc) << master;
    return true;
}

}  // namespace captiontest
