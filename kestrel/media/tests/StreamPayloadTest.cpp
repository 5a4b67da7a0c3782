// The stream's payloads (what they own, their presentation time, a last release on another
// thread), the growable array's growth, the retained video of a stream (groups of pictures,
// disposable frames, the held header, the budget, trimming and re-feeding), and the sound
// format helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kestrel/media/netstream/GrowableArray.h"
#include "kestrel/media/netstream/NullVideoCodec.h"
#include "kestrel/media/netstream/SoundFormatFlags.h"
#include "kestrel/media/netstream/StreamPayload.h"
#include "kestrel/media/netstream/VideoMessageQueue.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace streampayloadtest {
namespace {

using KestrelVideo::GrowableArray;
using KestrelVideo::OutputFormat;
using KestrelVideo::Payload;

// A message that counts its destruction.
class CountedMessage final : public RtmpMessage {
public:
    // The data size is set because a payload takes its length from the message: the 6-byte headers
    // of the held header test count 6 each towards the queue's total. The counter is only borrowed
    // and has to outlive the message; it is atomic since the last release may come on another
    // thread.
    CountedMessage(uint32_t size, std::atomic<int>* gone) : RtmpMessage(size), gone_(gone) { SetDataSize(size); }
    ~CountedMessage() override { ++*gone_; }

private:
    std::atomic<int>* gone_;
};

// The body is copied into a message created with exactly its size. The caller holds a raw pointer
// that nothing frees until a payload adopts it.
RtmpMessage* Video(uint32_t time, std::vector<uint8_t> body) {
    RtmpMessage* m = RtmpMessage::Create(uint32_t(body.size()));
    m->SetType(kRtmpVideo);
    m->SetDataSize(uint32_t(body.size()));
    std::copy(body.begin(), body.end(), m->Payload());
    m->SetTimestamp(time);
    return m;
}

// A payload without a message: its type, time, frame type and length.
StreamPayload* Bare(uint32_t type, uint32_t time, uint32_t frameType, uint32_t length) {
    // The new payload carries one reference, which belongs to the caller.
    auto* p = new StreamPayload(type, time);
    p->frameType = frameType;
    // The length is only claimed, with no bytes behind it. The queue's budget adds up these
    // lengths, so the tests below can queue megabytes without allocating them, but the data of
    // such a payload must not be read.
    p->length = length;
    return p;
}

constexpr uint32_t kKey = StreamPayload::kKeyFrame;
constexpr uint32_t kInter = 2;
constexpr uint32_t kDisposable = StreamPayload::kDisposable;
constexpr uint32_t kConfig = StreamPayload::kConfiguration;

// Hands the queue a payload and drops the caller's reference.
void Retain(VideoMessageQueue& q, StreamPayload* p, bool force = false) {
    // The queue holds a reference of its own to what it keeps. A payload it refuses is therefore
    // destroyed by the release below, and the caller must not touch the pointer afterwards in
    // either case.
    q.Retain(p, force);
    p->Release();
}

std::vector<uint32_t> VideoTimes(const VideoMessageQueue& q) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < q.VideoPayloads().Count(); ++i) out.push_back(q.VideoPayloads()[i]->time);
    return out;
}

// The values are positions in the list of video payloads, not times, so they have to shift
// whenever an earlier payload leaves the list.
std::vector<int32_t> KeyIndexes(const VideoMessageQueue& q) {
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < q.KeyFrameIndexes().Count(); ++i) out.push_back(q.KeyFrameIndexes()[i]);
    return out;
}

TEST(StreamPayload, APayloadOwnsItsMessageOnlyOnceAdoptedAndTheLastReleaseDestroysIt) {
    std::atomic<int> gone{0};
    auto* queued = new CountedMessage(4, &gone);
    auto* refused = new StreamPayload(queued);
    refused->Release();  // still the queue's
    EXPECT_EQ(0, gone.load());

    auto* p = new StreamPayload(queued);
    // From here the message dies with the payload. Without this call the last release would leave
    // it alive, as it did for the refused payload above, and the count would stay at 0.
    p->Adopt();
    p->AddRef();  // a decoder's
    p->Release();
    EXPECT_EQ(0, gone.load());
    // The references went from one to two and back to one, so this release is the last.
    std::thread decoderThread([p] { p->Release(); });
    // The join has to come before the count is read, since only then is the release on the other
    // thread sure to be done.
    decoderThread.join();
    EXPECT_EQ(1, gone.load());
}

// The offset is the three bytes after the first two, big-endian and signed: FF FF D8 is 16777176,
// less 16777216 gives -40, so 1000 becomes 960. The low four bits of the first byte name the
// codec: 7 is H.264 and has an offset, while 2 ignores the same bytes.
TEST(StreamPayload, TheTimeOfH264VideoAddsItsCompositionOffset) {
    const struct {
        std::vector<uint8_t> body;
        int32_t time;
    } cases[] = {
        {{0x27, 0x01, 0xFF, 0xFF, 0xD8}, 1000 - 40},  // offset -40
        {{0x27, 0x01, 0x00, 0x00, 0x50}, 1000 + 80},
        {{0x22, 0x01, 0x00, 0x00, 0x50}, 1000},  // Sorenson has no offset
        {{0x27}, 1000},                          // nothing after the codec byte
        {{0x27, 0x01, 0xFF, 0xFF}, 1000},        // an offset cut short counts 0, its bytes unread past
        {{0x27, 0x01, 0x00}, 1000},
    };
    for (const auto& c : cases) {
        RtmpMessage* m = Video(1000, c.body);
        auto* p = new StreamPayload(m);
        p->Adopt();
        EXPECT_EQ(c.time, p->Time()) << int(c.body[0]) << " of " << c.body.size();
        p->time = 5;  // a message's payload reports the message's time
        EXPECT_EQ(c.time, p->Time());
        p->Release();
    }
    // With no message to ask, the payload reports its own time field.
    StreamPayload* marker = Bare(Payload::kAudioMarker, 77, 0, 0);
    EXPECT_EQ(77, marker->Time());
    marker->Release();
}

TEST(StreamPayload, APayloadOfItsOwnBufferFreesIt) {
    StreamPayload* pcm = StreamPayload::WithBuffer(Payload::kAudio, 4096);
    ASSERT_NE(nullptr, pcm);
    // Both pointers name the same storage, so what is written through the owned pointer is what
    // readers of the data see.
    EXPECT_EQ(pcm->OwnedData(), pcm->data);
    pcm->OwnedData()[4095] = 1;  // the whole buffer is there (the sanitizer checks)
    pcm->Release();
}

TEST(GrowableArray, GrowsToMultiplesOfTwiceItsCapacityAndKeepsItsStorageWhenShrinking) {
    const struct {
        uint32_t initial, n, capacity;
    } cases[] = {{8, 9, 16}, {8, 17, 32}, {8, 8, 8}, {8, 3, 8}, {0, 5, 5}, {16, 33, 64}};
    // The step is twice the old capacity, and the new capacity is the first multiple of it that
    // holds the length: from 8 the step is 16, so 9 gives 16 and 17 gives 32. A length that
    // already fits changes nothing, and an array that starts at 0 has no step and takes exactly
    // the 5 asked for.
    for (const auto& c : cases) {
        GrowableArray<int32_t> a(c.initial);
        ASSERT_TRUE(a.SetLength(c.n));
        EXPECT_EQ(c.n, a.Count());
        EXPECT_EQ(c.capacity, a.Capacity()) << c.initial << " to " << c.n;
    }
    GrowableArray<int32_t> full(8);
    ASSERT_TRUE(full.SetLength(8));
    // This mark would show up again after the array shrinks and grows back if the kept storage
    // were not cleared.
    full[7] = 42;
    ASSERT_TRUE(full.SetLength(0));
    EXPECT_EQ(8u, full.Capacity());
    EXPECT_EQ(0u, full.Count());
    ASSERT_TRUE(full.SetLength(8));
    EXPECT_EQ(0, full[7]);  // what grows back is cleared
}

TEST(VideoMessageQueue, DroppingTheFirstGroupMovesTheKeyFrameIndexes) {
    VideoMessageQueue q;
    // Key frames at 0, 5 and 9.
    for (uint32_t i = 0; i < 12; ++i) Retain(q, Bare(Payload::kVideo, i * 40, i == 0 || i == 5 || i == 9 ? kKey : kInter, 10));
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{0, 5, 9}));
    // Everything before the second key frame goes, here five payloads of 10 bytes. The indexes
    // left, 5 and 9, each drop by five to 0 and 4, and the total falls from 120 to 70.
    q.DropFirstGop();
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(7u, q.VideoPayloads().Count());
    EXPECT_EQ(200u, q.VideoPayloads()[0]->time);
    EXPECT_EQ(70u, q.TotalBytes());
}

TEST(VideoMessageQueue, AConfigurationPayloadOfADroppedGroupBecomesTheHeldHeader) {
    VideoMessageQueue q;
    std::atomic<int> gone{0};
    auto header = [&](uint32_t time) {
        auto* p = new StreamPayload(new CountedMessage(6, &gone));
        p->Adopt();
        // The message was given no type of its own, so the payload is marked as video by hand for
        // the queue to file it with the pictures.
        p->type = Payload::kVideo;
        p->time = time;
        p->frameType = kConfig;
        return p;
    };
    // A header before each group's key frame goes with the group before it.
    Retain(q, header(0));
    Retain(q, Bare(Payload::kVideo, 0, kKey, 100));
    Retain(q, Bare(Payload::kVideo, 40, kKey, 100));
    Retain(q, header(80));
    Retain(q, Bare(Payload::kVideo, 80, kKey, 100));
    Retain(q, Bare(Payload::kVideo, 120, kKey, 100));
    // Only key frames are indexed. The headers take up positions 0 and 3 in the list without
    // starting a group.
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{1, 2, 4, 5}));
    EXPECT_EQ(412u, q.TotalBytes());
    // The cut is at index 2, so the header at position 0 leaves together with the first key frame:
    // 412 less 6 and 100 is 306. The count of destroyed messages stays 0 because the queue still
    // holds that header.
    q.DropFirstGop();  // the first header goes to the side, outside the budget
    ASSERT_NE(nullptr, q.HeldHeader());
    EXPECT_EQ(0u, q.HeldHeader()->time);
    EXPECT_EQ(306u, q.TotalBytes());
    EXPECT_EQ(0, gone.load());
    // This group is the key frame at 40 and the header that follows it. Only one header is held at
    // a time, so the one from time 0 is released and destroyed here.
    q.DropFirstGop();  // the second header replaces the first
    EXPECT_EQ(80u, q.HeldHeader()->time);
    EXPECT_EQ(1, gone.load());
    EXPECT_EQ(200u, q.TotalBytes());
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{0, 1}));

    GrowableArray<Payload*> list;
    ASSERT_TRUE(q.Refeed(list));
    ASSERT_EQ(3u, list.Count());
    // The held header comes first, so that a decoder fed from this list is configured before it
    // meets a picture. Each entry carries a reference for the list's owner to release.
    EXPECT_EQ(q.HeldHeader(), list[0]);
    EXPECT_EQ(80u, list[1]->time);
    EXPECT_EQ(120u, list[2]->time);
    while (!list.Empty()) list.RemoveLast()->Release();
    // Clearing lets go of the held header too, which brings the count to 2.
    q.Clear();
    EXPECT_EQ(2, gone.load());
    EXPECT_EQ(0u, q.TotalBytes());
}

TEST(VideoMessageQueue, OnlyDisposableFramesShownBeforeTheTimeGo) {
    VideoMessageQueue q;
    Retain(q, Bare(Payload::kVideo, 800, kKey, 1));
    Retain(q, Bare(Payload::kVideo, 900, kDisposable, 1));
    Retain(q, Bare(Payload::kVideo, 950, kKey, 1));
    Retain(q, Bare(Payload::kVideo, 1000, kDisposable, 1));
    Retain(q, Bare(Payload::kVideo, 1100, kDisposable, 1));
    Retain(q, Bare(Payload::kVideo, 1150, kKey, 1));
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{0, 2, 5}));
    // The comparison is strict: the frame at 900 goes and the one at exactly 1000 stays. One
    // payload left from position 1, so the key frames at 2 and 5 move to 1 and 4, while the one at
    // 0 keeps its place.
    q.DropDisposable(1000);
    EXPECT_EQ(VideoTimes(q), (std::vector<uint32_t>{800, 950, 1000, 1100, 1150}));
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{0, 1, 4}));
    // The largest signed 32-bit time lies after every frame here, so all disposable frames go.
    q.DropDisposable(2147483647);
    EXPECT_EQ(VideoTimes(q), (std::vector<uint32_t>{800, 950, 1150}));
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(3u, q.TotalBytes());
}

TEST(VideoMessageQueue, PastItsBudgetVideoOfAnUnsplittableGroupIsNotKeptWhileAudioIs) {
    constexpr uint32_t kMiB = 1048576;
    VideoMessageQueue q;
    Retain(q, Bare(Payload::kVideo, 0, kKey, 3 * kMiB + 1));
    // Over 3 MiB with one key frame: a non-key video payload is refused, audio kept to 4 MiB.
    Retain(q, Bare(Payload::kVideo, 40, kInter, 100));
    EXPECT_EQ(1u, q.VideoPayloads().Count());
    Retain(q, Bare(Payload::kAudio, 40, 0, kMiB / 2));
    // The limit is judged on what is held before the payload is added. At 3.5 MiB and one byte
    // this one still gets in and takes the total to 4 MiB and one byte, which is why the ten bytes
    // that follow are refused.
    Retain(q, Bare(Payload::kAudio, 60, 0, kMiB / 2));
    EXPECT_EQ(2u, q.AudioPayloads().Count());
    Retain(q, Bare(Payload::kAudio, 80, 0, 10));
    EXPECT_EQ(2u, q.AudioPayloads().Count());  // past 4 MiB
    // A forced payload is kept whatever the budget.
    Retain(q, Bare(Payload::kVideo, 50, kInter, 10), true);
    EXPECT_EQ(2u, q.VideoPayloads().Count());
    // A new key frame that cannot be had within the budget starts over without the old group.
    Retain(q, Bare(Payload::kVideo, 100, kKey, 10));
    EXPECT_EQ(VideoTimes(q), (std::vector<uint32_t>{100}));
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{0}));
    EXPECT_EQ(2u, q.AudioPayloads().Count());
    // Only the two half-MiB sounds and the new key frame are left. Starting over removes the old
    // video, the forced payload included, but no audio.
    EXPECT_EQ(kMiB + 10, q.TotalBytes());
}

TEST(VideoMessageQueue, PastItsBudgetTheOldestOfSeveralGroupsGoes) {
    constexpr uint32_t kMiB = 1048576;
    VideoMessageQueue q;
    Retain(q, Bare(Payload::kVideo, 0, kKey, 2 * kMiB));
    Retain(q, Bare(Payload::kVideo, 40, kDisposable, kMiB));
    Retain(q, Bare(Payload::kVideo, 80, kKey, kMiB + 1));
    // Without the disposable frame the two key frames still add up to 3 MiB and one byte, just
    // over the video limit, so the first group has to go as well before this picture is kept.
    Retain(q, Bare(Payload::kVideo, 120, kInter, 10));
    // The disposable frame went first, then the first group.
    EXPECT_EQ(VideoTimes(q), (std::vector<uint32_t>{80, 120}));
    EXPECT_EQ(KeyIndexes(q), (std::vector<int32_t>{0}));
}

TEST(VideoMessageQueue, TrimmingKeepsTheAudioDueAndDropsAGroupOnceTheNextBegan) {
    VideoMessageQueue q;
    for (uint32_t t : {100u, 200u, 300u}) Retain(q, Bare(Payload::kAudio, t, 0, 1));
    Retain(q, Bare(Payload::kVideo, 100, kKey, 1));
    Retain(q, Bare(Payload::kVideo, 140, kDisposable, 1));
    Retain(q, Bare(Payload::kVideo, 200, kKey, 1));
    Retain(q, Bare(Payload::kVideo, 240, kDisposable, 1));
    q.TrimTo(50);  // before everything: nothing goes
    EXPECT_EQ(3u, q.AudioPayloads().Count());
    EXPECT_EQ(4u, q.VideoPayloads().Count());
    // The sound at 200 is the last to start by 250 and may still be playing, so only the one at
    // 100 goes. The group at 100 goes because the next began at 200, and the disposable frame at
    // 240 goes because its time has passed.
    q.TrimTo(250);
    ASSERT_EQ(2u, q.AudioPayloads().Count());
    EXPECT_EQ(200u, q.AudioPayloads()[0]->time);
    EXPECT_EQ(VideoTimes(q), (std::vector<uint32_t>{200}));
    EXPECT_EQ(3u, q.TotalBytes());

    GrowableArray<Payload*> list;
    ASSERT_TRUE(q.Refeed(list));
    ASSERT_EQ(3u, list.Count());
    EXPECT_EQ(Payload::kVideo, list[0]->type);  // video before audio
    // One reference is the queue's and one the list's: feeding again shares the payloads and
    // leaves the queue as it was.
    EXPECT_EQ(2, list[1]->RefCount());
    while (!list.Empty()) list.RemoveLast()->Release();
}

TEST(NullVideoCodec, ListsNothingAndTakesNothing) {
    auto* codec = new NullVideoCodec;
    uint32_t videoCodecs[4] = {};
    // The counts start at 3 and 2, so the zeros checked below show that the codec wrote them and
    // did not just leave them alone.
    KestrelVideo::CodecCapabilities caps{videoCodecs, 4, 3, nullptr, 0, 2, 0, 0};
    EXPECT_TRUE(codec->GetCapabilities(nullptr, &caps));
    EXPECT_EQ(0u, caps.videoCount);
    EXPECT_EQ(0u, caps.audioCount);
    KestrelVideo::StreamFormat format{};
    OutputFormat out{};
    EXPECT_FALSE(codec->Configure(&format, &out));
    StreamPayload* p = Bare(Payload::kVideo, 0, kKey, 0);
    // A refused payload is not taken over, so the caller has to release it.
    EXPECT_FALSE(codec->Decode(p, false));
    EXPECT_EQ(1, p->RefCount());  // still the caller's
    p->Release();
    KestrelVideo::VideoFrame frame{};
    EXPECT_FALSE(codec->GetVideoFrame(0, frame, true));
    codec->Release();
}

TEST(SoundFormat, FlagsBothWaysAndSamplesOfAPayload) {
    const struct {
        uint32_t rate, bytes, channels, flags;
    } cases[] = {{44100, 2, 2, 15}, {5512, 1, 1, 0}, {5513, 2, 1, 2}, {11025, 1, 2, 5}, {22050, 2, 1, 10},
                 {48000, 2, 2, 15}, {8000, 1, 1, 12}};
    // Bit 0 is stereo, bit 1 is 16-bit, and bits 2 and 3 number the rate from 0 for 5.5 kHz to 3
    // for 44.1 kHz. So 22050 in 16-bit mono is 8 + 2 = 10. The rates 48000 and 8000 have no number
    // of their own here and are flagged as 44.1 kHz.
    for (const auto& c : cases) EXPECT_EQ(c.flags, SoundFormatFlags(c.rate, c.bytes, c.channels)) << c.rate;
    OutputFormat out{};
    // 6 is 4 + 2: rate number 1, 16-bit, and no stereo bit.
    DecodeSoundFormatFlags(6, &out);
    EXPECT_EQ(11025u, out.sampleRate);
    EXPECT_EQ(1, out.channels);
    EXPECT_EQ(2, out.bytesPerSample);

    StreamPayload* p = Bare(Payload::kAudio, 0, 0, 1025);
    // The header byte is not sound, so 1024 bytes count. At four bytes for a 16-bit stereo sample
    // that makes 256.
    p->headerLength = 1;
    OutputFormat stereo16{};
    DecodeSoundFormatFlags(15, &stereo16);
    OutputFormat adpcm{};
    DecodeSoundFormatFlags(8, &adpcm);
    const struct {
        uint32_t format;
        const OutputFormat* of;
        int32_t samples;
    } samples[] = {{0, &stereo16, 256},  {48, &stereo16, 256}, {16, &adpcm, 1024}, {64, &stereo16, 4096},
                   {112, &stereo16, 640}, {176, &stereo16, 2560}, {32, &stereo16, -1}, {160, &stereo16, -1}};
    // Formats 32 and 160 give -1 in place of a count, so a caller has to check the sign before
    // using the result.
    for (const auto& s : samples) EXPECT_EQ(s.samples, AudioFrameSamples(s.format, p, s.of)) << s.format;
    OutputFormat none{};
    EXPECT_EQ(0, AudioFrameSamples(0, p, &none));  // no division by a zero frame size
    p->Release();
}

}  // namespace
}  // namespace streampayloadtest
