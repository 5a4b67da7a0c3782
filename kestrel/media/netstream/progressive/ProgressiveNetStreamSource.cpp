/*
 * Carries out the play, seek and pause commands of a NetStream whose media comes from a
 * progressive file or from bytes the script appends. Starting a URL closes the old reader, resets
 * playback and the queue, then opens a new ProgressiveReader; starting with null sets up the
 * append parsers and makes no reader. Later seeks tell the two apart by whether the stream has a
 * reader. The playback state lives in the NetStream, and what the reader's worker thread also
 * touches is changed under readerLock.
 */
#include "kestrel/media/netstream/progressive/ProgressiveNetStreamSource.h"

#include <cctype>
#include <cmath>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"

namespace {

// Only the text is lowered, so the prefix must be given in lower case. " FILE:/a" matches "file:",
// and a text that ends before the prefix does not match.
bool StartsWithIgnoringCaseAfterSpace(const std::string& text, const char* prefix) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    for (const char* p = prefix; *p; p++, i++)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != *p) return false;
    return true;
}

bool IsLocalUrl(const std::string& url) {
    return url.find(':') == std::string::npos || StartsWithIgnoringCaseAfterSpace(url, "file:");
}

}  // namespace

// Takes the form of play with an options object and sends it on as a plain play command. The start
// time changes from seconds to milliseconds, 2.5 to 2500. False means the arguments were of
// another form.
bool ProgressiveNetStreamSource::Play(std::vector<AMFValue>& args) {
    if (args.empty() || !args[0].IsObject()) return false;
    const AMFValue* name = args[0].Get("streamName");
    if (!name || !name->IsString()) return false;
    const AMFValue* start = args[0].Get("start");
    std::vector<AMFValue> play{*name};
    if (start && start->IsNumber()) play.push_back(AMFValue::Number(start->number * 1000));
    owner_->DispatchCommand("play", play);
    return true;
}

// Returns false on every path, so the result does not tell whether playing began.
bool ProgressiveNetStreamSource::StartPlay(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    NetStreamHost* host = s.Host();
    if (args.empty()) return false;
    bool urlMode = args[0].IsString();
    // play(null): the script appends the bytes itself.
    bool nullMode = !urlMode && args[0].Is(AMFValue::Kind::kNull) && host->ActiveMovieVersion() >= 10;
    if (!urlMode && !nullMode) return false;
    // Only a second argument that is the number 0 turns this off; a missing one or another type
    // leaves it on.
    bool preferDisk = !(args.size() >= 2 && args[1].IsNumber() && args[1].number == 0);
    s.CloseProgressiveReader();
    s.ResetPlayback();
    ProgressiveReader* reader = nullptr;
    std::unique_lock<std::recursive_mutex> readerHold;
    if (urlMode) {
        reader = new ProgressiveReader(&s, host->ActiveMovieVersion());
        s.progressiveLoader = reader;
        // Held until the function returns, so the worker cannot act under this lock on a stream
        // that is only half set up.
        readerHold = std::unique_lock<std::recursive_mutex>(reader->readerLock);
        s.progressiveStarted = false;
    } else if (s.HasScriptStream()) {
        s.progressiveStarted = true;
        s.appendParsers.Rebase();
    }
    s.mode = NetStream::kPlaying;
    // At least 100 ms are buffered: a setting of 0 becomes 100 and 3000 stays.
    s.bufferTimeMs = std::max<uint32_t>(s.bufferTimeMs, 100);
    s.playbackQueue.SetBufferTime(s.bufferTimeMs);
    s.playbackQueue.Restart(false, false);
    {
        std::lock_guard<std::recursive_mutex> hold(s.playbackQueue.lock);
        s.playbackQueue.recordedStream = true;
    }
    s.timeHeld = true;
    if (nullMode) {
        // The reset's restart mark goes in once the queue was emptied.
        if (s.progressiveStarted) s.appendParsers.Reset();
        return false;
    }
    reader->ClearMessages();
    std::string url = host->ResolveURL(args[0].text);
    // A stream URL never runs script.
    if (StartsWithIgnoringCaseAfterSpace(url, "asfunction:")) {
        host->ReportScriptStreamUrl(url);
        return false;
    }
    if (host->CheckGetURLTarget(url) != 1) return false;
    s.resourceName = url;
    reader->Open(url, preferDisk);
    s.paused = false;
    // The host is asked to download only what is not local; a local file is left to the reader's
    // Open.
    if (!IsLocalUrl(url) && !host->StartVideoDownload(url, preferDisk, reader)) {
        // The load could not start: nothing will arrive.
        reader->OnData(nullptr, 0, -1);
    }
    return false;
}

bool ProgressiveNetStreamSource::Seek(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    if (args.empty() || !args[0].IsNumber() || s.mode != NetStream::kPlaying) return false;
    double rounded = std::nearbyint(args[0].number);
    // Anything not finite or outside the 32-bit range becomes -1, which the paths below treat as
    // no valid target. The test comes before the cast, which would be undefined for such values.
    int32_t target = std::isfinite(rounded) && std::fabs(rounded) < 2147483647.0 ? static_cast<int32_t>(rounded) : -1;
    ProgressiveReader* reader = s.progressiveLoader;
    if (!reader && s.progressiveStarted) {
        // Appended bytes: the script seeks in its own data and resets the parser itself.
        if (target >= 0) {
            s.playbackQueue.Restart(false, false);
            s.ResetPlayback();
            s.appendParsers.Rebase();
        }
        s.appendParsers.SetIgnore();
        // The script is notified even for a target that is not valid, while the start of the seek
        // is announced only for a valid one.
        s.PostSeekNotify(args[0].number / 1000);
        if (target >= 0) s.NotifySeekStart(target);
        return false;
    }
    if (!reader) {
        if (target >= 0) s.NotifySeekStart(target);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(reader->readerLock);
        // Seeks not yet finished are limited in number; one too many fails here, before any
        // playback state has been touched.
        if (target < 0 || pendingSeeks_ >= kMaxPendingSeeks) {
            s.DispatchStatus("NetStream.Seek.Failed", "status");
            return false;
        }
        pendingSeeks_++;
        // The pictures and sound under way belong to the old position.
        s.RestartDecodePath();
        s.BeginSeek(target);
        s.playbackQueue.Restart(false, false);
        reader->ClearMessages();
        s.playbackEnded = s.endReported = s.endPending = false;
        s.lastAudioFedMs = s.lastVideoFedMs = target;
        // Asked for only after the queue and the ring were emptied, so nothing read for the new
        // position is thrown away with the old.
        reader->RequestSeek(target);
        s.needFirstFrame = true;
        // The reader lands on a key frame, which may lie past the target: the time starts from
        // the first media that comes.
        s.timeHeld = true;
        s.heldTimeMs = -1;
        s.timeSeconds = target / 1000.0;
    }
    // Announced after readerLock is released, so the worker is not held up meanwhile.
    s.NotifySeekStart(target);
    return false;
}

bool ProgressiveNetStreamSource::Pause(std::vector<AMFValue>& args) {
    NetStream& s = *owner_;
    if (s.mode == NetStream::kPlaying) {
        // Asking for the state already in force changes nothing. Without a boolean argument the
        // call toggles.
        bool unchanged = !args.empty() && args[0].Is(AMFValue::Kind::kBoolean) && args[0].AsBoolean() == s.paused;
        if (!unchanged) {
            // The play time is read while the clock still runs. If the time is already held, the
            // held value stands and must not be overwritten.
            if (!s.paused && !s.timeHeld) {
                s.heldTimeMs = s.GetPlayTime();
                s.timeSeconds = s.heldTimeMs / 1000.0;
            }
            s.paused = !s.paused;
            if (!s.timeHeld) {
                s.heldTimeMs = static_cast<int32_t>(s.timeSeconds * 1000);
                s.timeHeld = true;
            }
            s.playbackQueue.StopClock();
        }
        // This is sent even when the state did not change, and names the state now in force.
        if (s.Host()->ActiveMovieVersion() > 11 || s.progressiveStarted) {
            if (s.paused)
                s.DispatchStatus("NetStream.Pause.Notify", "status", "Pausing");
            else
                s.DispatchStatus("NetStream.Unpause.Notify", "status", "Unpausing");
        }
    }
    return false;
}
