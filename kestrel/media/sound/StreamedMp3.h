#pragma once
// An MP3 file that plays while it loads: the load hands over the bytes as they arrive (on the
// player's thread) and a channel's decoder reads what has arrived (on the mixer's thread). A
// decoder that catches up with the load plays silence until more comes; once the load has
// finished, the end of its bytes ends the channel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/sound/SoundDescriptor.h"

class CSoundChannel;
class SoundPlayerLink;

class StreamedMp3Source {
public:
    StreamedMp3Source();

    // The load's bytes from the file's start: those past what the source holds are added.
    void Update(const uint8_t* bytes, size_t length);
    // The load ended; with `bytes`, they are all of the file.
    void Finish(const uint8_t* bytes = nullptr, size_t length = 0);
    bool Finished();
    // Milliseconds of sound in the frames that have arrived, from the first frame on.
    double BufferedMs();
    // The length a script reads while the file loads: the frames' samples scaled to 44.1 kHz
    // (rounded up), over 44.1; content older than version 10 divides the scaled count by the
    // stream's rate instead.
    double ScriptLengthMs(bool beforeVersion10);
    // A decoder ran out of bytes before the load finished (cleared by the next Update that
    // brings more).
    bool Starved() const { return starved_.load(); }

    // The format a channel of the source starts from: a 44.1 kHz stereo MP3 file of unknown
    // length (each channel keeps its own copy, complete once the load has finished).
    SoundDescriptor descriptor;

private:
    friend class StreamedMp3Decoder;
    // Finds the first frame (one that another follows) and counts the frames' samples.
    void ScanLocked();

    std::mutex lock_;
    std::vector<uint8_t> bytes_;
    int64_t audioStart_ = -1;  // the first frame's offset; -1 until found
    int64_t scanAt_ = 0;
    int64_t samples_ = 0;  // at the stream's rate
    int32_t rate_ = 0;
    bool finished_ = false;
    std::atomic<bool> starved_{false};
};

// A channel that plays the source from its start (the caller sets its loops, in point and
// completion and adds it to the mixer); null when the player has no MP3 decoder. Counted
// once for the caller.
CSoundChannel* NewStreamedMp3Channel(SoundPlayerLink* player, const std::shared_ptr<StreamedMp3Source>& source);
