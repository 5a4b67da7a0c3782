// The sound tags: sound characters, event-sound starts and the timeline's stream sound,
// whose blocks are read ahead of the mixer with a private reader over the movie.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/media/sound/SoundXform.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"
#include "kestrel/swf/TagCodes.h"

namespace {

constexpr int32_t kCompressionMp3 = 2;
constexpr int32_t kLastStreamCompression = 6;
// SOUNDINFO flags.
constexpr uint8_t kInfoInPoint = 0x01, kInfoOutPoint = 0x02, kInfoLoops = 0x04, kInfoEnvelope = 0x08;

bool AcceptedCompression(int32_t c) { return c <= 8 || c == 11; }
bool Nellymoser(int32_t c) { return c >= 4 && c <= 6; }

// The mixer's data callback of a stream channel: the next block read ahead, or none yet.
// Runs with the mixer lock held, on the thread that mixes.
bool NextStreamBlock(CSoundChannel* channel)
{
    auto* s = static_cast<StreamSound*>(channel->streamSource);
    // The frame loop reads ahead at its services; when it has not come by, the stream reads on
    // by itself so that it plays through while the frame loop is held up.
    if (s->blocks.empty())
        s->ReadAhead();
    if (s->blocks.empty())
        return false;
    s->playing = std::move(s->blocks.front());
    s->blocks.pop_front();
    // The stream has reached the sound tags before this block: the frame loop runs them.
    s->tagsDue.insert(s->tagsDue.end(), s->playing.tags.begin(), s->playing.tags.end());
    s->playing.tags.clear();
    s->descriptor.SetData(s->playing.bytes.empty() ? nullptr : s->playing.bytes.data());
    s->descriptor.dataLength = int32_t(s->playing.bytes.size());
    channel->blockFrames = s->playing.frames;
    if (s->playing.hasSeek) {
        channel->blockSeek = s->playing.seek;
        channel->seekPending = true;
    }
    if (channel->decoder && s->playing.frames > 0)
        channel->decoder->Setup(&s->descriptor, false, s->descriptor.streamMode);
    return true;
}

}  // namespace

SoundCharacter::~SoundCharacter()
{
    // The samples go with this character: everything that reads them stops first.
    if (mixer)
        mixer->StopSoundsOfBuffer(this);
}

void ScriptThread::DefineSound(SParser& r, bool variant)
{
    // A repeated id is ignored.
    const uint16_t id = r.GetWord();
    CharacterDef* ch = movie->CreateCharacter(id);
    if (!ch)
        return;
    ch->type = kCharSound;
    ch->tagCode = uint16_t(variant ? kDefineSoundVariant : stagDefineSound);
    auto sound = std::make_shared<SoundCharacter>();
    SoundDescriptor& d = sound->descriptor;
    d.flags = r.GetByte();
    d.sampleCount = int32_t(std::min<uint32_t>(r.GetDWord(), INT32_MAX));
    // The compression decides the fixed fields; unknown ones leave no character.
    const int32_t compression = int32_t(d.flags >> 4);
    if (!AcceptedCompression(compression)) {
        movie->OrphanCharacter(id);
        return;
    }
    d.seekSamples = compression == kCompressionMp3 ? int32_t(r.GetWord()) : 0;
    // Data that would start past the tag's end halts the player.
    if (r.eof || r.pos > r.tagEnd) {
        movie->OrphanCharacter(id);
        host->SetHalted(true);
        return;
    }
    // The samples, to the tag's end.
    const uint8_t* at = r.Data() + r.pos;
    sound->samples.assign(at, at + (r.tagEnd - r.pos));
    d.data = sound->samples.empty() ? nullptr : sound->samples.data();
    d.dataLength = int32_t(sound->samples.size());
    d.dataBuffer = sound.get();
    d.complete = true;
    d.ClampSampleCount();
    sound->variant = variant;
    ch->dataOffset = r.pos;
    ch->dataLength = r.tagEnd - r.pos;
    ch->attachment = std::move(sound);
}

void ScriptThread::ReadSoundInfo(SParser& r, CSoundChannel* c)
{
    const uint8_t f = r.GetByte();
    const int32_t in = (f & kInfoInPoint) ? int32_t(r.GetDWord()) : 0;
    const int32_t out = (f & kInfoOutPoint) ? int32_t(r.GetDWord()) : CSoundChannel::kEndOfSound;
    const int32_t loops = (f & kInfoLoops) ? r.GetWord() : 0;
    int32_t points = (f & kInfoEnvelope) ? r.GetByte() : 0;
    if (c) {
        c->syncFlags = uint32_t(f >> 4) & (CSoundChannel::kSyncNoMultiple | CSoundChannel::kSyncStop);
        c->inPoint = in;
        c->outPoint = out;
        c->loops = loops;
    }
    // Every point is read, since a button's sound record continues after it; the channel
    // keeps the first eight.
    for (int32_t i = 0; i < points && !r.eof; ++i) {
        const int32_t pos = int32_t(r.GetDWord());
        const uint16_t left = r.GetWord(), right = r.GetWord();
        if (c && !r.eof && r.pos <= r.tagEnd)
            c->AddEnvelopePoint(pos, left, right);
    }
}

void ScriptThread::StartSound(SParser& r)
{
    // A sound character of the movie.
    const uint16_t id = r.GetWord();
    CharacterDef* ch = movie->FindCharacter(id);
    if (r.eof || !ch || ch->type != kCharSound)
        return;
    StartSoundCharacter(ch, r);
}

void ScriptThread::StartSound2(SParser& r)
{
    if (!movie->isScript3)
        return;
    // The class name must end inside the tag.
    const char* name = r.GetStringP();
    if (!name || r.eof || r.pos > r.tagEnd)
        return;
    // The sound character bound to the class.
    CharacterDef* ch = host->FindCharacterForClass(movie, name);
    if (!ch || ch->type != kCharSound)
        return;
    StartSoundCharacter(ch, r);
}

void ScriptThread::StartSoundCharacter(CharacterDef* ch, SParser& r, const SoundXform* transform)
{
    // The SOUNDINFO record; a truncated one starts nothing. Without a channel it is
    // stepped over.
    bool read = false;
    StartSoundChannel(ch, [&](CSoundChannel* c) {
        read = true;
        ReadSoundInfo(r, c);
        if (transform && !transform->IsIdentity()) {
            // A channel's own transform stands in for its timeline's: the timeline's as it is
            // now goes into it.
            SoundXform timeline;
            if (c->transformTimeline)
                c->transformTimeline->EffectiveTransform(&timeline);
            SoundXform both;
            SoundXform::Concat(&both, &timeline, transform);
            c->SetTransform(both);
        }
        return !r.eof && r.pos <= r.tagEnd;
    });
    if (!read)
        ReadSoundInfo(r, nullptr);
}

bool ScriptThread::StartSoundChannel(CharacterDef* ch, const std::function<bool(CSoundChannel*)>& setup)
{
    auto* sound = ch ? dynamic_cast<SoundCharacter*>(ch->attachment.get()) : nullptr;
    CSoundMixer* mixer = host ? host->GetSoundMixer() : nullptr;
    SoundPlayerLink* player = host ? host->GetSoundPlayer() : nullptr;
    if (!sound || !mixer || !player)
        return false;
    // The instance records the character and the timeline.
    auto* c = new CSoundChannel(player);
    c->AddRef();
    c->descriptor = &sound->descriptor;
    c->soundCharacter = ch;
    c->soundExportName = &ch->exportName;
    c->characterOfMovie = true;
    c->ownerTimeline = this;
    c->transformTimeline = GetStreamSound();
    c->securityContext = c->spectrumContext = movie ? movie->securityContext : nullptr;
    if (!setup(c)) {
        c->Release();
        return false;
    }
    sound->mixer = mixer;
    GetStreamSound()->mixer = mixer;
    RefreshSoundAncestors();
    const bool added = mixer->AddChannel(c, FileVersion());
    c->Release();
    return added;
}

const void* StreamSound::Movie() const
{
    return owner ? owner->movie : nullptr;
}

CSoundChannel::TimelineLink* StreamSound::MovieRootTimeline()
{
    ScriptThread* root = owner ? owner->movie : nullptr;
    if (!root || root == owner)
        return this;
    StreamSound* rootSound = root->GetStreamSound();
    // The root's own end then lets the channels go from the same mixer.
    if (!rootSound->mixer)
        rootSound->mixer = mixer;
    return rootSound;
}

StreamSound* ScriptThread::GetStreamSound()
{
    if (!streamSound) {
        streamSound = new StreamSound;
        streamSound->owner = this;
    }
    return streamSound;
}

void ScriptThread::RefreshSoundAncestors()
{
    StreamSound* s = GetStreamSound();
    CSoundMixer* mixer = s->mixer ? s->mixer : (host ? host->GetSoundMixer() : nullptr);
    std::vector<SoundXform> above;
    if (host)
        host->AncestorSoundTransforms(this, &above);
    if (!mixer) {
        s->ancestors.swap(above);
        return;
    }
    CriticalSectionLock hold(mixer->Lock());
    s->ancestors.swap(above);
}

void ScriptThread::SoundStreamHead()
{
    StreamSound* s = GetStreamSound();
    s->playbackFormat = reader.GetByte();
    s->descriptor = SoundDescriptor{};
    s->headRead = false;
    // The stream's format and samples per block.
    const uint8_t format = reader.GetByte();
    const int32_t perBlock = reader.GetWord();
    // Sound loads keep no frame sync.
    const bool soundLoad = movie->requestFlags & ScriptPlayer::kRequestStreamSound;
    s->syncSamplesPerBlock = soundLoad ? 0 : perBlock;
    // MP3 carries its latency seek.
    int32_t seek = 0;
    if ((format >> 4) == kCompressionMp3 && reader.tagEnd - reader.pos >= 2)
        seek = int16_t(reader.GetWord());
    if (reader.eof)
        return;
    s->headRead = true;
    s->descriptor.flags = format;
    s->descriptor.sampleCount = perBlock;
    s->descriptor.samplesPerBlock = s->syncSamplesPerBlock;
    s->descriptor.seekSamples = seek;
    s->descriptor.streamMode = soundLoad ? 1 : 0;
}

void ScriptThread::SoundStreamBlock()
{
    // Only a playing timeline with a stream the mixer can play starts it.
    StreamSound* s = GetStreamSound();
    if (s->instance || !IsPlaying() || !s->headRead)
        return;
    if (int32_t(s->descriptor.flags >> 4) > kLastStreamCompression)
        return;
    CSoundMixer* mixer = host->GetSoundMixer();
    SoundPlayerLink* player = host->GetSoundPlayer();
    if (!mixer || !player)
        return;
    // The stream's channel, reading the blocks this timeline reads ahead.
    auto* c = new CSoundChannel(player);
    c->AddRef();
    c->descriptor = &s->descriptor;
    c->ownerTimeline = this;
    c->transformTimeline = s;
    c->streamTimeline = s;
    c->streamCallback = &NextStreamBlock;
    c->streamSource = s;
    c->securityContext = c->spectrumContext = movie ? movie->securityContext : nullptr;
    const int32_t shift = SoundRateShift(s->descriptor.flags);
    c->inPoint = currentFrame > 0 ? currentFrame * (s->syncSamplesPerBlock << shift) : 0;
    // The stream's play count starts there, so that the frame it has reached is a frame of
    // this timeline (what the frame service paces the timeline by).
    c->framesPlayed = c->inPoint;
    // The read-ahead starts at this tag.
    s->ended = false;
    s->waiting = false;
    s->corrupt = false;
    s->fetchFrame = currentFrame;
    s->startTag = s->nextTag = reader.tagStart;
    s->blockInFrame = false;
    s->mixer = mixer;
    {
        CriticalSectionLock hold(mixer->Lock());
        s->blocks.clear();
        s->tagsRead.clear();
        s->tagsDue.clear();
    }
    s->instance = c;
    RefreshSoundAncestors();
    FetchStreamSound();
    // A refused channel undoes the start.
    // A movie of no version yet goes by its loader's, and one loaded by nothing by the newest,
    // so that it is not held to the few channels that older movies share.
    if (!mixer->AddChannel(c, movie ? movie->GetMovieVersion() : ScriptPlayer::kUnknownVersion)) {
        s->instance = nullptr;
        c->Release();
        return;
    }
    host->StreamSoundTimeline(this, true);
}

bool ScriptThread::FetchStreamSound()
{
    StreamSound* s = GetStreamSound();
    if (!s->instance || !s->mixer)
        return false;
    bool more = false, corrupt = false;
    std::vector<StreamSoundTag> due;
    {
        CriticalSectionLock hold(s->mixer->Lock());
        // A stall the read-ahead met is timed from when this loop learns of it.
        auto noteStall = [&] {
            if (std::exchange(s->stallSeen, false))
                s->stallTime = host->GetMilliseconds();
        };
        // What has loaded since, for the read-ahead on either thread.
        ScriptBuffer::Assign(s->image, reader.buffer);
        s->loadedEnd = tagsEnd;
        s->imageComplete = movie->ImageComplete();
        noteStall();
        // A stream that ran dry waits until its buffer time's worth has arrived, so that it
        // does not stutter from one block to the next while the movie loads.
        if (s->waiting && !s->ended && StreamRefilled(*s))
            s->waiting = false;
        more = s->ReadAhead();
        noteStall();
        corrupt = std::exchange(s->corrupt, false);
        due.swap(s->tagsDue);
    }
    if (corrupt)
        host->Halt();
    RunStreamSoundTags(due);
    return more;
}

void ScriptThread::RunStreamSoundTags(const std::vector<StreamSoundTag>& tags)
{
    for (const StreamSoundTag& t : tags) {
        // A tag may stop the stream or let the image go: each is read from the image as it
        // is now.
        if (!reader.buffer || t.end > reader.Length() || t.body > t.end)
            return;
        SParser r;
        r.AttachShared(reader.buffer, t.body, t.end);
        r.tagEnd = t.end;
        if (t.code == stagDefineSound || t.code == kDefineSoundVariant)
            DefineSound(r, t.code == kDefineSoundVariant);
        else if (t.code == stagStartSound)
            StartSound(r);
        else if (t.code == stagStartSound2)
            StartSound2(r);
    }
}

bool ScriptThread::StreamReadsTag(int32_t at)
{
    StreamSound* s = GetStreamSound();
    if (!s->instance || at < s->startTag)
        return false;
    if (!s->mixer)
        return true;
    // The read-ahead runs on the mixer's thread too: what it passed, and whether it stops
    // before `at`, are read under the mixer's lock.
    CriticalSectionLock hold(s->mixer->Lock());
    return !s->ended || at < s->nextTag;
}

bool StreamSound::ReadAhead()
{
    if (ended || waiting || !image)
        return false;
    const int32_t compression = int32_t(descriptor.flags >> 4);
    // The frame loop moves the image only under its lock.
    std::lock_guard<std::mutex> still(image->moving);
    const int32_t end = std::min(loadedEnd, image->length);
    SParser r;
    r.Attach(image->data, nextTag, end);
    while (blocks.size() < kReadAhead) {
        // The next tag header, from where the last read stopped.
        r.pos = nextTag;
        r.eof = false;
        int32_t length = 0;
        const int code = r.GetTagHeader(end, &length);
        // By code.
        if (code == SParser::kTagIncomplete) {
            waiting = stallSeen = true;
            return imageComplete;
        }
        if (code == SParser::kTagCorrupt) {
            corrupt = ended = true;
            return false;
        }
        nextTag = r.tagEnd;
        Block b;
        bool deliver = false;
        if (code == stagEnd) {
            // Sound tags after the last block go with a block of no frames.
            if (!tagsRead.empty()) {
                b.tags.swap(tagsRead);
                blocks.push_back(std::move(b));
            }
            ended = true;
            return true;
        } else if (code == stagDefineSound || code == ScriptThread::kDefineSoundVariant || code == stagStartSound ||
                   code == stagStartSound2) {
            tagsRead.push_back({code, r.pos, r.tagEnd});
        } else if (code == stagShowFrame) {
            ++fetchFrame;
            // A frame without a block plays a block of silence.
            deliver = !blockInFrame;
            blockInFrame = false;
        } else if (code == stagSoundStreamBlock) {
            // The block's frames and bytes.
            blockInFrame = true;
            deliver = true;
            if (Nellymoser(compression)) {
                b.frames = (r.tagEnd - r.pos) * 4;
            } else if (compression == kCompressionMp3) {
                b.frames = r.GetWord();
                b.seek = int16_t(r.GetWord());
                b.hasSeek = true;
            } else {
                b.frames = descriptor.sampleCount;
            }
            if (r.eof || r.pos > r.tagEnd) {
                corrupt = ended = true;
                return false;
            }
            b.bytes.assign(r.Data() + r.pos, r.Data() + r.tagEnd);
        }
        if (deliver) {
            b.tags.swap(tagsRead);
            blocks.push_back(std::move(b));
        }
    }
    return true;
}

bool ScriptThread::StreamRefilled(const StreamSound& s) const
{
    SoundPlayerLink* player = host ? host->GetSoundPlayer() : nullptr;
    const double bufferMs =
        double(player ? player->GetSoundBufferTime() : SoundPlayerLink::kDefaultSoundBufferTime) * 1000.0;
    const double interval = movie->frameRate > 0 ? movie->frameInterval : 0;
    // A sound load keeps no frames: it waits its buffer time from the stall on.
    if (movie->requestFlags & ScriptPlayer::kRequestStreamSound)
        return s.stallTime < 0 || double(uint32_t(host->GetMilliseconds()) - uint32_t(s.stallTime)) >= bufferMs;
    const double frames = interval > 0 ? std::nearbyint(bufferMs / interval) : 100;
    // framesLoaded is the index of the last whole frame.
    return double(movie->framesLoaded) + 1 >= frames + double(s.fetchFrame);
}

void ScriptThread::StopStreamSound()
{
    if (!streamSound || !streamSound->instance)
        return;
    CSoundChannel* c = streamSound->instance;
    streamSound->instance = nullptr;
    c->Stop();
    c->Release();
    if (streamSound->mixer) {
        CriticalSectionLock hold(streamSound->mixer->Lock());
        streamSound->blocks.clear();
        streamSound->tagsRead.clear();
        streamSound->tagsDue.clear();
    }
    if (host)
        host->StreamSoundTimeline(this, false);
}

void ScriptThread::StartButtonSound(const CharacterDef* button, int transition, const SoundXform* transform)
{
    // Sound entries by transition: roll out, release outside and the menu drag out use entry
    // 0, roll over and the menu drag over entry 1, press 2, release 3; the others play nothing.
    static constexpr int kEntryOf[9] = {1, 0, 2, 3, -1, -1, 0, 1, 0};
    if (!button || button->type != kCharButton || transition < 0 || transition > 8)
        return;
    const int entry = kEntryOf[transition];
    const int32_t offset = button->button.soundOffset, length = button->button.soundLength;
    if (entry < 0 || offset < 0 || length <= 0 || !reader.buffer || int64_t(offset) + length > reader.Length())
        return;
    SParser r;
    r.AttachShared(reader.buffer, offset, offset + length);
    r.tagEnd = offset + length;
    // Four entries: a sound id, and when it is not 0 its SOUNDINFO.
    for (int e = 0; e <= entry; ++e) {
        const uint16_t id = r.GetWord();
        if (r.eof || r.pos > r.tagEnd)
            return;
        if (id == 0)
            continue;
        if (e < entry) {
            ReadSoundInfo(r, nullptr);
            continue;
        }
        CharacterDef* sound = movie->FindCharacter(id);
        if (sound && sound->type == kCharSound)
            StartSoundCharacter(sound, r, transform);
    }
}
