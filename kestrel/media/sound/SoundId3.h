#pragma once
// The ID3 tags of an MP3 sound as the script sound classes show them: the version 1 tag (the
// last 128 bytes, "TAG" first), then the frames of a version 2 tag (version 3 or later) at the
// start of the data, which take the place of what version 1 said. Both script languages read
// them; they differ only in the title's member name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SoundId3Tags {
    // Members in the order they are set; a later one of the same name replaces an earlier one.
    std::vector<std::pair<std::string, std::string>> members;
    // The texts of the comment frames, in order.
    std::vector<std::string> comments;
    bool found = false;
};

// `v1` is the 128-byte version 1 tag or null; `v2` the bytes that may start a version 2 tag.
// `titleName` is the member the script language gives the title ("songName" or "songname").
SoundId3Tags ReadSoundId3(const uint8_t* v1, const uint8_t* v2, size_t v2Length, const char* titleName);

// The version 1 tag at the end of the bytes, or null.
const uint8_t* FindId3v1(const uint8_t* data, size_t length);

// Whether the bytes start with a whole version 2 tag of version 3 or later (the versions whose
// frames are read).
bool HasWholeId3v2(const uint8_t* data, size_t length);
