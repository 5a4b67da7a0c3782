/*
 * Collects ID3 tags into one ordered list of names and values. Version 1 fields are cut from fixed
 * offsets first and version 2 frames are appended after them, so the later entry wins when a name
 * repeats. FindId3v1 and HasWholeId3v2 only inspect bytes; ReadSoundId3 accepts either tag without
 * the other.
 */
#include "kestrel/media/sound/SoundId3.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kestrel/media/sound/Id3Reader.h"

const uint8_t* FindId3v1(const uint8_t* data, size_t length)
{
    return data && length >= 128 && std::memcmp(data + length - 128, "TAG", 3) == 0 ? data + length - 128 : nullptr;
}

bool HasWholeId3v2(const uint8_t* data, size_t length)
{
    Id3Reader reader;
    // The reader takes a 32-bit length, so larger sizes are capped, not wrapped.
    return reader.ParseHeader(data, int32_t(std::min<size_t>(length, INT32_MAX))) > 0 && reader.MajorVersion() >= 3;
}

SoundId3Tags ReadSoundId3(const uint8_t* v1, const uint8_t* v2, size_t v2Length, const char* titleName)
{
    SoundId3Tags out;
    auto set = [&out](std::string name, std::string value) { out.members.emplace_back(std::move(name), std::move(value)); };
    if (v1) {
        out.found = true;
        auto field = [&](const char* name, size_t at, size_t width) {
            size_t n = 0;
            // Stops at a zero or at the full width, because a field that fills all its bytes has
            // no terminator.
            while (n < width && v1[at + n])
                ++n;
            std::string value(reinterpret_cast<const char*>(v1 + at), n);
            TrimTrailingSpace(value);
            set(name, std::move(value));
        };
        field(titleName, 3, 30);
        field("artist", 33, 30);
        field("album", 63, 30);
        field("year", 93, 4);
        // A zero at byte 125 makes the comment's last byte a track number.
        if (v1[125] != 0) {
            field("comment", 97, 30);
        } else {
            field("comment", 97, 28);
            set("track", std::to_string(v1[126]));
        }
        set("genre", std::to_string(v1[127]));
    }
    Id3Reader reader;
    if (!v2 || reader.ParseHeader(v2, int32_t(std::min<size_t>(v2Length, INT32_MAX))) <= 0 || reader.MajorVersion() < 3)
        return out;
    out.found = true;
    const char* const mapped[][2] = {{"TALB", "album"}, {"TCON", "genre"}, {"TPE1", "artist"}, {"TIT2", titleName},
                                     {"TYER", "year"},  {"TRCK", "track"}, {"COMM", "comment"}};
    const char* id = nullptr;
    const char* text = nullptr;
    while (reader.NextFrame(&id, &text)) {
        std::string value = text;
        TrimTrailingSpace(value);
        // A known frame is stored twice: TIT2 sets both the title member and "TIT2". COMM sets
        // "comment" but goes to the comments list instead of under its own id, so several comment
        // frames are all kept there.
        for (const auto& m : mapped)
            if (std::strcmp(m[0], id) == 0)
                set(m[1], value);
        if (std::strcmp(id, "COMM") == 0)
            out.comments.push_back(std::move(value));
        else
            set(id, std::move(value));
    }
    return out;
}
