// The hardware H.264 codec over a platform decoder of the test's own, which records what it is
// sent and delivers the pictures the case makes when the case says: the frame slots kept by
// display time, the limit of outstanding pictures, seeks, the choice of the frame due, what
// reaches the decoder, and the CPU picture each variant of picture becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/KestrelString.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/TestVideoPlanes.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/H264VDAAdapterQMX.h"
#include "kestrel/media/video/VDAVideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"

namespace vdacodectest {
namespace {

using namespace KestrelVideo;

// A picture in memory, packed or planar, counting its references and locks.
class FakeImage final : public VDAImage {
public:
    // Builds the layout the codec will read. A planar 320x240 picture has luma at byte 0, the
    // second plane at 76800, the third at 96000 and 115200 bytes in all; a packed one is a single
    // run of 640-byte rows. Chroma sizes halve with integer division, so planar pictures need even
    // dimensions.
    FakeImage(uint32_t format, int32_t w, int32_t h) : format_(format), w_(w), h_(h) {
        if (format == kPixelFormatPacked422) {
            strides_[0] = 2 * w;
            pixels_.resize(size_t(strides_[0]) * size_t(h));
        } else {
            strides_[0] = w;
            strides_[1] = strides_[2] = w / 2;
            offsets_[1] = size_t(w) * size_t(h);
            offsets_[2] = offsets_[1] + size_t(w / 2) * size_t(h / 2);
            pixels_.resize(offsets_[2] + size_t(w / 2) * size_t(h / 2));
        }
        // The pattern differs between planes so that a swapped or shifted plane shows. In a
        // 320x240 planar picture, the byte at column 5, row 3 is 187 in the second plane (index
        // 77285) and 217 in the third (index 96485).
        for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = uint8_t(i * 7 + i / 640);
    }
    void Retain() override { ++refs; }
    // Whoever drops the last reference destroys the picture. The private destructor keeps it off
    // the stack, where this delete would be wrong. A case that wants to read refs or locks at the
    // end must therefore still hold its own reference.
    void Release() override {
        if (--refs == 0) delete this;
    }
    uint32_t PixelFormat() const override { return format_; }
    int32_t Width() const override { return w_; }
    int32_t Height() const override { return h_; }
    // Locking always succeeds and only counts. The count is 1 while a reader holds the picture and
    // must be back at 0 once everything is released.
    bool LockBaseAddress(bool) override {
        ++locks;
        return true;
    }
    void UnlockBaseAddress(bool) override { --locks; }
    uint8_t* BaseAddress() override { return pixels_.data(); }
    int32_t BytesPerRow() const override { return strides_[0]; }
    uint8_t* BaseAddressOfPlane(int32_t p) override { return pixels_.data() + offsets_[p]; }
    int32_t BytesPerRowOfPlane(int32_t p) const override { return strides_[p]; }
    // Reads the stored byte without locking, so comparing pixels doesn't disturb the lock count
    // under test. Packed pictures have only plane 0, where x counts bytes and not pixels.
    uint8_t At(int32_t plane, int32_t x, int32_t y) const {
        return pixels_[offsets_[plane] + size_t(y) * size_t(strides_[plane]) + size_t(x)];
    }

    // Starts at 1, the reference of whoever made the picture. A codec that keeps the picture
    // raises it to 2.
    std::atomic<int> refs{1};
    std::atomic<int> locks{0};

private:
    ~FakeImage() = default;
    uint32_t format_;
    int32_t w_, h_;
    int32_t strides_[3] = {};
    size_t offsets_[3] = {};
    std::vector<uint8_t> pixels_;
};

// The platform decoder: sessions recorded, access units and their frame information kept.
struct FakePlatform {
    int creates = 0, destroys = 0, discards = 0, emits = 0;
    bool refuseCreate = false;
    int32_t decodeStatus = 0;  // what sending an access unit answers
    // The callback and its context are known only after a session has been created, so nothing can
    // be delivered before the codec has accepted a sequence header.
    VDADecoderOutputCallback callback = nullptr;
    void* context = nullptr;
    uint32_t pixelFormat = 0;
    VDADecoderConfiguration configuration;
    // Each decode call adds one entry here and one to infos, so the same index means the same call
    // until a case clears one of the two lists.
    std::vector<std::vector<uint8_t>> units;
    std::vector<VDAFrameInfo> infos;
    // An opaque handle that is handed out and never dereferenced; it only has to be non-null.
    VDADecoderSession* session = reinterpret_cast<VDADecoderSession*>(0x1000);

    // Delivers a picture for a display time (the frame information of a unit sent, or made).
    void Deliver(int32_t time, VDAImage* image, int32_t status = 0) {
        // Starts from default information and copies that of the last unit sent with this time, if
        // there is one. A time that was never sent still gets delivered, which is how late or
        // unexpected pictures are made.
        VDAFrameInfo info;
        for (const VDAFrameInfo& i : infos)
            if (i.displayTime == time) info = i;
        // Time 0 stands for a picture without a display time, even if a unit with time 0 was sent.
        // The codec then has to choose the slot itself.
        info.hasDisplayTime = time != 0;
        info.displayTime = time;
        // The callback runs on the calling thread, so its effects can be checked on the next line
        // without waiting. The image is only lent: the caller still has its reference to release.
        callback(context, &info, status, 0, image);
    }
};
// The entries of kFake are lambdas without captures and cannot reach the fixture, so they find the
// current case's recorder here. SetUp sets it and TearDown clears it.
FakePlatform* platform = nullptr;

// The entries follow the order of the table's fields: create a session, send an access unit,
// flush, destroy the session. Each one records the call and answers at once.
const VDAFunctions kFake = {
    [](const VDADecoderConfiguration* c, const VDAImageAttributes* a, VDADecoderOutputCallback cb, void* ctx,
       VDADecoderSession** out) -> int32_t {
        // A refusal leaves before anything is recorded: creates stays as it was, no callback is
        // stored and the session pointer is not written.
        if (platform->refuseCreate) return -12473;
        ++platform->creates;
        platform->configuration = *c;
        platform->pixelFormat = a->pixelFormat;
        platform->callback = cb;
        platform->context = ctx;
        *out = platform->session;
        return 0;
    },
    [](VDADecoderSession*, uint32_t, const uint8_t* data, int32_t length, const VDAFrameInfo* info) -> int32_t {
        // The bytes are copied, so a case can examine them after the sample they came from is
        // gone. The unit is recorded even when decodeStatus makes the call fail.
        platform->units.emplace_back(data, data + length);
        platform->infos.push_back(*info);
        return platform->decodeStatus;
    },
    [](VDADecoderSession*, uint32_t flags) -> int32_t {
        // Only kVDAFlushEmit counts as bringing pictures out; any other flag value counts as a
        // discard.
        ++(flags == kVDAFlushEmit ? platform->emits : platform->discards);
        return 0;
    },
    [](VDADecoderSession*) -> int32_t {
        ++platform->destroys;
        return 0;
    },
};

// The sequence header and first frames of a stream that x264 makes.
std::vector<videotest::FlvTag> X264Tags(const kestrel::testing::ScratchFolder& dir, const std::string& size) {
    // The size is part of the file name, so streams of different sizes can share a folder. With
    // -bf 0 there are no B-frames, and frames are shown in the order they are coded. If ffmpeg
    // fails the list is empty, and SetUp stops the case at its count of tags.
    const std::string flv = dir / ("avc" + size + ".flv");
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                          ":rate=25 -frames:v 4 -bf 0 -c:v libx264 -profile:v main -pix_fmt yuv420p '" + flv + "'"))
        return {};
    std::vector<videotest::FlvTag> video;
    // Type 9 marks video in FLV. Script data and other tags are skipped, which leaves the sequence
    // header at index 0 and the coded frames from index 1 on.
    for (videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv)))
        if (t.type == 9) video.push_back(std::move(t));
    return video;
}

// An AVC sample at a time: the first frame's bytes with its composition offset cleared.
Payload* SampleAt(const videotest::FlvTag& frame, uint32_t time) {
    // Works on a copy so the shared tag stays intact. Bytes 2 to 4 of an FLV AVC body hold the
    // composition offset, which is added to the tag's time; with it cleared, the display time is
    // exactly the time given here. One frame's bytes can serve for any time because the test
    // decoder never looks into them.
    std::vector<uint8_t> body = frame.body;
    body[2] = body[3] = body[4] = 0;
    return new BytesPayload(Payload::kVideo, body, time, 5);
}

class VDAVideoCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder has to be in place before the function table is installed, since every
        // entry of the table goes through it.
        platform = &fake_;
        InstallVDAFunctions(&kFake);
        ASSERT_TRUE(dir_.made());
        tags_ = X264Tags(dir_, "320x240");
        // The cases need the header and two different frames. The next check makes sure that tag 0
        // really is the sequence header, which FLV marks with packet type 0 in byte 1.
        ASSERT_GE(tags_.size(), 3u);
        ASSERT_EQ(0, tags_[0].body[1]);
        format_ = FrameQueueFormat(KestrelVideo::kCodecH264, &host_);
        format_.events = &events_;
    }
    void TearDown() override {
        // The codec goes first, because ending its session calls the destroy entry and that needs
        // both the table and the recorder. Cases that never made a codec, or released it
        // themselves, leave codec_ null.
        if (codec_) codec_->Release();
        InstallVDAFunctions(nullptr);
        platform = nullptr;
    }
    // Brings a codec to the point where samples can follow: created, configured, and given the
    // sequence header, which opens the session. It returns a value, so gtest's ASSERT macros
    // cannot be used inside; callers wrap it in ASSERT_TRUE to stop on null. The codec is kept in
    // codec_ for TearDown to release.
    VDAVideoCodec* Start() {
        codec_ = static_cast<VDAVideoCodec*>(CreateVDAVideoCodec(true));
        if (!codec_) return nullptr;
        OutputFormat out{};
        EXPECT_TRUE(codec_->Configure(&format_, &out));
        EXPECT_EQ(kOutputHardware, out.outputMode);
        // Decode takes over the payload when it returns true. When it returns false the payload
        // still belongs to the caller, who may send it again or has to release it.
        EXPECT_TRUE(codec_->Decode(new BytesPayload(Payload::kVideo, tags_[0].body, 0, 5), false));
        return codec_;
    }
    // The caller owns the picture's only reference and must release it. images_ adds none, so its
    // entries must not be followed after that.
    FakeImage* Picture(uint32_t format = kPixelFormatPlanar420, int32_t w = 320, int32_t h = 240) {
        images_.push_back(new FakeImage(format, w, h));
        return images_.back();
    }
    // Slots decoded at these times.
    void Decoded(std::initializer_list<int32_t> times) {
        // Sends a sample to open the slot, then delivers its picture and drops the local
        // reference, leaving the codec as the holder. Times must not be 0, since Deliver would
        // send such a picture without a time. A failed ASSERT here ends only this helper, not the
        // case that called it.
        for (int32_t t : times) {
            ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], uint32_t(t)), false));
            FakeImage* image = Picture();
            fake_.Deliver(t, image);
            image->Release();
        }
    }

    FakePlatform fake_;
    kestrel::testing::ScratchFolder dir_;
    std::vector<videotest::FlvTag> tags_;
    PlainVideoHost host_;
    RecordingEvents events_;
    StreamFormat format_{};
    VDAVideoCodec* codec_ = nullptr;
    std::vector<FakeImage*> images_;
};

TEST_F(VDAVideoCodecTest, NothingStartsWithoutThePlatformDecoder) {
    InstallVDAFunctions(nullptr);
    // The factory itself refuses, before any configuration, so a caller learns at once that it
    // needs another codec. Either reason is enough: no function table, or hardware decoding not
    // allowed by the argument.
    EXPECT_EQ(nullptr, CreateVDAVideoCodec(true));
    InstallVDAFunctions(&kFake);
    EXPECT_EQ(nullptr, CreateVDAVideoCodec(false)) << "hardware decoding not allowed";
}

TEST_F(VDAVideoCodecTest, TheSequenceHeaderMakesOneSessionOfTheRecord) {
    ASSERT_TRUE(Start());
    KestrelString description;
    ASSERT_TRUE(codec_->GetDescription(description));
    EXPECT_STREQ("AppleVA,H264,,,Video", description.c_str());
    EXPECT_EQ(1, fake_.creates);
    EXPECT_EQ(kPixelFormatPacked422, fake_.pixelFormat);
    EXPECT_EQ(320, fake_.configuration.width);
    EXPECT_EQ(240, fake_.configuration.height);
    EXPECT_EQ(kFormatAvc1, fake_.configuration.format);
    // The avcC record is the tag's body behind the five-byte FLV video header, and it has to reach
    // the platform unchanged.
    EXPECT_EQ(std::vector<uint8_t>(tags_[0].body.begin() + 5, tags_[0].body.end()), fake_.configuration.avcC);
    // The same record again makes no second session.
    EXPECT_TRUE(codec_->Decode(new BytesPayload(Payload::kVideo, tags_[0].body, 40, 5), false));
    // The repeated header carries time 40 instead of 0, so it is recognised by its record and not
    // by its time. Nothing is destroyed either: the running session is kept.
    EXPECT_EQ(1, fake_.creates);
    EXPECT_EQ(0, fake_.destroys);
}

TEST_F(VDAVideoCodecTest, OnlySlicesReachTheDecoderBehindTheirLengths) {
    ASSERT_TRUE(Start());
    // The first frame with an SEI and an access unit delimiter put in front of its units.
    std::vector<uint8_t> body(tags_[1].body.begin(), tags_[1].body.begin() + 5);
    // The low five bits of the first byte give the unit's type: 0x06 is an SEI (6) and 0x09 an
    // access unit delimiter (9). Both are short enough that only the last of the four length bytes
    // is non-zero.
    for (const std::vector<uint8_t>& unit :
         {std::vector<uint8_t>{0x06, 0x05, 0x01, 0x80}, std::vector<uint8_t>{0x09, 0xF0}}) {
        body.insert(body.end(), {0, 0, 0, uint8_t(unit.size())});
        body.insert(body.end(), unit.begin(), unit.end());
    }
    body.insert(body.end(), tags_[1].body.begin() + 5, tags_[1].body.end());
    ASSERT_TRUE(codec_->Decode(new BytesPayload(Payload::kVideo, body, 0, 5), false));
    ASSERT_EQ(1u, fake_.units.size());
    const std::vector<uint8_t>& au = fake_.units[0];
    size_t at = 0;
    int slices = 0;
    while (at + 4 <= au.size()) {
        // Lengths are big-endian. The check that follows stops the case when a length runs past
        // the end, before the walk could read outside the unit.
        const size_t n = size_t(au[at]) << 24 | size_t(au[at + 1]) << 16 | size_t(au[at + 2]) << 8 | au[at + 3];
        ASSERT_LE(at + 4 + n, au.size());
        const int type = au[at + 4] & 31;
        // Types 1 to 5 are the coded slice data of H.264; parameter sets, SEI and delimiters have
        // higher numbers.
        EXPECT_TRUE(type >= 1 && type <= 5) << "unit of type " << type << " sent";
        ++slices;
        at += 4 + n;
    }
    // The walk must end exactly at the last byte, so no stray bytes follow the final slice. The
    // count of slices is checked as well, because an empty unit would pass the loop without
    // testing anything.
    EXPECT_EQ(au.size(), at);
    EXPECT_GE(slices, 1);
    const VDAFrameInfo& info = fake_.infos[0];
    EXPECT_EQ(0, info.displayTime);
    EXPECT_EQ(1, info.sar[0]);
    EXPECT_EQ(1, info.sar[1]);
}

TEST_F(VDAVideoCodecTest, OneSlotPerTimeAndAtMostSevenOutstanding) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], 0), false));
    ASSERT_TRUE(codec_->Decode(SampleAt(tags_[2], 0), false));
    EXPECT_EQ(1, codec_->SlotCount()) << "a second payload of the same time";
    // Six more times, 40 to 240, join the slot at 0 and make seven. The two samples sent for time
    // 0 share one slot, so the limit counts display times and not payloads.
    for (uint32_t t = 40; t <= 240; t += 40) ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], t), false));
    EXPECT_EQ(7, codec_->SlotCount());
    Payload* late = SampleAt(tags_[1], 280);
    EXPECT_FALSE(codec_->Decode(late, false)) << "an eighth time waits";
    EXPECT_EQ(1, late->RefCount()) << "the payload stays with the caller";
    // Even at the limit this sample is accepted, because it needs no new slot. Refusing it would
    // block the rest of a picture whose slot is already open.
    EXPECT_TRUE(codec_->Decode(SampleAt(tags_[1], 240), false)) << "a time that has its slot";
    // A picture taken out makes room.
    FakeImage* image = Picture();
    // Time 0 makes this a picture without a time, and it lands in the first waiting slot, which is
    // the one at 0. Taking that frame out leaves six slots, so the sample for 280 that was refused
    // before now fits.
    fake_.Deliver(0, image);
    image->Release();
    VideoFrame f{};
    ASSERT_TRUE(codec_->GetVideoFrame(kNextFrame, f, true));
    codec_->ReleaseVideoFrame(f);
    EXPECT_TRUE(codec_->Decode(late, false));
}

TEST_F(VDAVideoCodecTest, APictureWithoutTimeFillsTheFirstSlotWaiting) {
    ASSERT_TRUE(Start());
    Decoded({40});
    ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], 80), false));
    ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], 120), false));
    FakeImage* image = Picture();
    fake_.Deliver(0, image);
    // The picture went into the waiting slot at 80, passing over 40, which already had one. The
    // count stays at 3 because no slot was added.
    EXPECT_EQ(3, codec_->SlotCount());
    VideoFrame f{};
    ASSERT_TRUE(codec_->GetVideoFrame(100, f, false));
    EXPECT_EQ(80u, f.time) << "the 40 ms picture is superseded by the one at 80";
    // One reference is the case's own and one is held for the frame handed out. ReleaseVideoFrame
    // has to give the second one back.
    EXPECT_EQ(2, image->refs.load());
    codec_->ReleaseVideoFrame(f);
    EXPECT_EQ(1, image->refs.load());
    image->Release();
    // A decoding error deletes its slot.
    fake_.Deliver(120, nullptr, -12911);
    EXPECT_EQ(0, codec_->SlotCount());
}

TEST_F(VDAVideoCodecTest, TheFrameDueIsTheLatestNotAfterTheTime) {
    ASSERT_TRUE(Start());
    Decoded({960, 980, 1020});
    VideoFrame f{};
    // Of 960, 980 and 1020, the last not after 1000 is 980. The earlier picture is discarded on
    // the way, and the frame handed out no longer counts as a slot.
    ASSERT_TRUE(codec_->GetVideoFrame(1000, f, false));
    EXPECT_EQ(980u, f.time);
    // The cast is needed for a correct comparison: the codec's address as a FrameSource may differ
    // from its address as a VDAVideoCodec.
    EXPECT_EQ(static_cast<FrameSource*>(codec_), f.frameSource);
    EXPECT_EQ(1, codec_->SlotCount()) << "the 960 picture went with it";
    codec_->ReleaseVideoFrame(f);
    EXPECT_FALSE(codec_->GetVideoFrame(1000, f, false)) << "the head is later";
    // The last argument forces the head out although its time, 1020, has not been reached.
    ASSERT_TRUE(codec_->GetVideoFrame(1000, f, true));
    EXPECT_EQ(1020u, f.time);
    codec_->ReleaseVideoFrame(f);
    // Without a clock only a decoded head is taken.
    ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], 1040), false));
    Decoded({1060});
    // The head at 1040 has no picture yet. Forcing does not skip over it to the decoded 1060, and
    // the failed call leaves both slots in place.
    EXPECT_FALSE(codec_->GetVideoFrame(kNextFrame, f, true));
    EXPECT_EQ(2, codec_->SlotCount());
}

TEST_F(VDAVideoCodecTest, PicturesBeforeASeekTargetAreDropped) {
    ASSERT_TRUE(Start());
    Decoded({4900, 4920});
    // A seek flushes the platform with a discard and empties the slots, but it also has to
    // remember its target, since pictures already under way are delivered afterwards.
    ASSERT_TRUE(codec_->Seek(5000));
    EXPECT_EQ(1, fake_.discards);
    EXPECT_EQ(0, codec_->SlotCount());
    // Pictures still in flight arrive after the seek.
    FakeImage* image = Picture();
    fake_.Deliver(4940, image);
    fake_.Deliver(4960, image);
    EXPECT_EQ(0, codec_->SlotCount());
    // The target itself counts as wanted, so 5000 is kept while 4940 and 4960 were not. No sample
    // was sent for this time after the seek, so the slot is made by the delivery. The single added
    // reference below shows that neither dropped picture was retained.
    fake_.Deliver(5000, image);
    EXPECT_EQ(1, codec_->SlotCount());
    EXPECT_EQ(2, image->refs.load());
    image->Release();
}

// The "VDA" category follows each picture's slot (level 4) and the session's end.
std::vector<std::string> gVdaLines;
// Accepts every level and keeps a shortened line, so that cases don't depend on numbers that vary.
// Text is cut at the first digit, percent sign or opening parenthesis: a level 4 line starting
// "Frame time 40" is stored as "4 Frame time ". The level is put in front after the cut. Errors
// keep their code and are cut at the colon.
const MediaLogWriter kTestVdaLog{
    [](int32_t) { return true; },
    [](int32_t level, const char* text) {
        const std::string line = text;
        gVdaLines.push_back(std::to_string(level) + " " + line.substr(0, line.find_first_of("%0123456789(")));
    },
    [](int32_t code, const char* text) {
        const std::string line = text;
        gVdaLines.push_back("error " + std::to_string(code) + " " + line.substr(0, line.find(':')));
    }};

TEST_F(VDAVideoCodecTest, ThePicturesSlotsAndTheSessionAreLogged) {
    // The writer is installed before Start and removed only after the codec is released, because
    // the line about the decoder's destruction is written during that release.
    InstallMediaLog(MediaLogCategory::kVDA, &kTestVdaLog);
    gVdaLines.clear();
    ASSERT_TRUE(Start());
    Decoded({4900, 4920});
    ASSERT_TRUE(codec_->Seek(5000));
    FakeImage* image = Picture();
    fake_.Deliver(4940, image);
    fake_.Deliver(5000, image);
    image->Release();
    codec_->Release();
    // Cleared so that TearDown does not release the codec a second time.
    codec_ = nullptr;
    InstallMediaLog(MediaLogCategory::kVDA, nullptr);
    std::string all;
    for (const std::string& l : gVdaLines) all += l + "\n";
    size_t at = 0;
    // Looks for each text behind the previous match, so other lines may lie between them but the
    // order must hold. Starting one character past the match lets the same text be expected twice.
    for (const char* line : {"4 Frame ", "4 Flushing decoder", "4 Freeing frame ", "1 Destroying decoder"}) {
        const size_t found = all.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in\n" << all;
        if (found != std::string::npos) at = found + 1;
    }
    EXPECT_NE(all.find("4 Frame time "), std::string::npos) << all;
}

std::vector<std::string> gVdaText;
// Keeps the whole text, including a newline where the message has one. The comparisons below are
// exact, which is why some expected lines end in a newline and others don't.
const MediaLogWriter kWholeVdaLog{
    [](int32_t) { return true; },
    [](int32_t level, const char* text) { gVdaText.push_back(std::to_string(level) + " " + text); },
    [](int32_t code, const char* text) { gVdaText.push_back("error " + std::to_string(code) + " " + text); }};

// Parameter sets inside a sample stay out of the access unit but are written out in the log,
// their first 128 bytes in hexadecimal; a second picture for a slot already filled is logged.
TEST_F(VDAVideoCodecTest, InBandParameterSetsAndRefilledSlotsAreLogged) {
    ASSERT_TRUE(Start());
    // 0x67 and 0x68 have the low five bits 7 and 8, a sequence and a picture parameter set. The
    // first is made 200 bytes long to go past the 128 that are logged.
    std::vector<uint8_t> sps = {0x67, 0x42, 0x00, 0x1E};  // filled up to 200 bytes below
    for (int i = 0; sps.size() < 200; ++i) sps.push_back(uint8_t(0xA0 + i % 7));
    const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
    std::vector<uint8_t> body(tags_[1].body.begin(), tags_[1].body.begin() + 5);
    // The cast gives both list elements the same pointer type; sps is not const and pps is, so the
    // list could not be deduced otherwise.
    for (const std::vector<uint8_t>* unit : {static_cast<const std::vector<uint8_t>*>(&sps), &pps}) {
        body.insert(body.end(), {0, 0, uint8_t(unit->size() >> 8), uint8_t(unit->size())});
        body.insert(body.end(), unit->begin(), unit->end());
    }
    body.insert(body.end(), tags_[1].body.begin() + 5, tags_[1].body.end());
    // A plain sample goes first, so that units[0] can serve as the reference for the one with
    // parameter sets. It is sent before the writer is installed and stays out of the log.
    ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], 0), false));
    gVdaText.clear();
    InstallMediaLog(MediaLogCategory::kVDA, &kWholeVdaLog);
    ASSERT_TRUE(codec_->Decode(new BytesPayload(Payload::kVideo, body, 40, 5), false));
    FakeImage* image = Picture();
    fake_.Deliver(40, image);
    // The first delivery has filled the slot at 40, so this one finds none waiting for that time
    // and produces the message about the missing holder.
    fake_.Deliver(40, image);
    image->Release();
    InstallMediaLog(MediaLogCategory::kVDA, nullptr);
    std::string spsLine = "3 Stream SPS";
    for (size_t i = 0; i < 128; ++i) {
        char hex[4];
        // A space, two hexadecimal digits and the terminator fill the four bytes exactly.
        std::snprintf(hex, sizeof hex, " %02x", sps[i]);
        spsLine += hex;
    }
    auto has = [](const std::string& line) {
        return std::find(gVdaText.begin(), gVdaText.end(), line) != gVdaText.end();
    };
    EXPECT_TRUE(has(spsLine)) << spsLine;
    EXPECT_TRUE(has("3 Stream PPS 68 ce 3c 80"));
    EXPECT_TRUE(has("4 Frame time 40 no destination frame holder, inserting slot\n"));
    // Neither set went to the decoder: the unit is the one of the same sample without them.
    ASSERT_EQ(2u, fake_.units.size());
    EXPECT_EQ(fake_.units[0], fake_.units[1]);
}

TEST_F(VDAVideoCodecTest, ARefusedSessionReportsTheHardwareFailureOnce) {
    // Set before the codec exists. Creating and configuring still succeed, because the session is
    // only requested when the sequence header arrives; that makes Start, which expects the header
    // to be accepted, unusable here.
    fake_.refuseCreate = true;
    codec_ = static_cast<VDAVideoCodec*>(CreateVDAVideoCodec(true));
    ASSERT_TRUE(codec_);
    OutputFormat out{};
    ASSERT_TRUE(codec_->Configure(&format_, &out));
    Payload* header = new BytesPayload(Payload::kVideo, tags_[0].body, 0, 5);
    EXPECT_FALSE(codec_->Decode(header, false));
    EXPECT_EQ(1, events_.errors.load());
    EXPECT_TRUE(codec_->Failed());
    EXPECT_GE(header->RefCount(), 1) << "the pipeline replays it into the next codec";
    header->Release();
    Payload* sample = SampleAt(tags_[1], 0);
    // Once failed, the codec refuses every sample without asking the platform or the listener
    // again, so the error count stays at 1. Each refused payload is the case's to release.
    EXPECT_FALSE(codec_->Decode(sample, false));
    sample->Release();
    EXPECT_EQ(1, events_.errors.load());
}

// The pictures a decoder holds for reordering would otherwise never be shown.
TEST_F(VDAVideoCodecTest, TheEndOfASequenceBringsOutThePicturesHeldBack) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], 0), false));
    EXPECT_EQ(0, fake_.emits);
    // In an FLV AVC body 0x17 means key frame and H.264, and packet type 2 is the end of the
    // sequence. It has to cause an emitting flush and no discard, and the session stays open for a
    // sequence that may follow.
    EXPECT_TRUE(codec_->Decode(new BytesPayload(Payload::kVideo, {0x17, 2, 0, 0, 0}, 40, 5), false));
    EXPECT_EQ(1, fake_.emits);
    EXPECT_TRUE(codec_->HasSession());
}

TEST_F(VDAVideoCodecTest, AnEmptyPayloadIsTakenAndReleased) {
    ASSERT_TRUE(Start());
    Payload* empty = new BytesPayload(Payload::kVideo, {}, 0, 5);
    // The extra reference keeps the payload alive for inspection: the codec drops the one it was
    // given, which takes the count from 2 to 1. Without it the payload would be gone before the
    // check.
    empty->AddRef();
    EXPECT_TRUE(codec_->Decode(empty, false));
    EXPECT_EQ(1, empty->RefCount());
    empty->Release();
}

// One picture variant and the CPU buffer it should become. The expected width is width * sarNum /
// sarDen, for example 1440 * 4 / 3 = 1920, and the expected height is height - cropBottom, for
// example 240 - 8 = 232. staysLocked says whether the picture remains locked until the frame is
// released.
struct FillCase {
    const char* name;
    uint32_t format;
    int32_t width, height, sarNum, sarDen, cropBottom;
    uint32_t expectWidth, expectHeight;
    bool staysLocked;
};

class VDAVideoCodecFillTest : public VDAVideoCodecTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(VDAVideoCodecFillTest, ThePictureBecomesACpuBufferOfItsDisplaySize) {
    const FillCase& c = GetParam();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(codec_->Decode(SampleAt(tags_[1], 40), false));
    FakeImage* image = Picture(c.format, c.width, c.height);
    // The frame information is made by hand, because Deliver only repeats what the codec sent and
    // could not add an aspect ratio, a crop or a colour space of the case's choice.
    VDAFrameInfo info;
    info.hasDisplayTime = true;
    info.displayTime = 40;
    info.hasSar = true;
    info.sar[0] = c.sarNum;
    info.sar[1] = c.sarDen;
    info.hasCrop = true;
    info.crop[3] = c.cropBottom;
    info.hasColorSpace = true;
    info.colorSpace = 1;
    fake_.callback(fake_.context, &info, 0, 0, image);
    VideoFrame f{};
    ASSERT_TRUE(codec_->GetVideoFrame(40, f, false));
    ASSERT_TRUE(f.frameSource);
    // Present turns the platform picture into a CPU buffer. After it the frame has no source any
    // more, which marks the conversion as done, and the buffer carries the aspect ratio and colour
    // matrix along.
    ASSERT_TRUE(f.frameSource->Present(f));
    EXPECT_EQ(nullptr, f.frameSource);
    ASSERT_TRUE(f.cpuBuffer);
    EXPECT_EQ(c.expectWidth, f.cpuBuffer->width);
    EXPECT_EQ(c.expectHeight, f.cpuBuffer->height);
    EXPECT_EQ(uint32_t(c.sarNum), f.cpuBuffer->sarWidth);
    EXPECT_EQ(1u, f.cpuBuffer->colourMatrix);
    EXPECT_EQ(c.staysLocked ? 1 : 0, image->locks.load());
    // Pixels are compared only where they should be unchanged: planar input without horizontal
    // scaling. The crop is taken from the bottom, so row y of the buffer is row y of the picture,
    // and the last row compared is 231 for the cropped case.
    if (c.format == kPixelFormatPlanar420 && c.sarNum == c.sarDen) {
        const YUVFrameBuffer::Planes& p = f.cpuBuffer->planes;
        for (int32_t y : {0, int32_t(c.expectHeight) - 1})
            for (int32_t x : {0, 17, int32_t(c.expectWidth) - 1})
                EXPECT_EQ(image->At(0, x, y), p.Y[y * p.strideY + x]) << x << "," << y;
        EXPECT_EQ(image->At(1, 5, 3), p.U[3 * p.strideU + 5]);
        EXPECT_EQ(image->At(2, 5, 3), p.V[3 * p.strideV + 5]);
    }
    // Releasing has to undo everything: the lock, the codec's reference to the picture and the
    // buffer obtained from the host.
    codec_->ReleaseVideoFrame(f);
    EXPECT_EQ(0, image->locks.load());
    EXPECT_EQ(1, image->refs.load());
    EXPECT_EQ(0, host_.buffers.load());
    image->Release();
}

// Covers packed and planar input, each with square and with anamorphic pixels. Only planar input
// with square pixels is expected to stay locked.
const FillCase kFillCases[] = {
    {"AnamorphicPackedScalesToItsDisplayWidth", kPixelFormatPacked422, 1440, 1080, 4, 3, 0, 1920, 1080, false},
    {"SquarePackedConverts", kPixelFormatPacked422, 320, 240, 1, 1, 0, 320, 240, false},
    {"PlanarCopiesCroppedAndStaysLocked", kPixelFormatPlanar420, 320, 240, 1, 1, 8, 320, 232, true},
    {"PlanarAnamorphicConverts", kPixelFormatPlanar420, 480, 240, 2, 1, 0, 960, 240, false},
};
// gtest uses the returned text in the test's name, so the names in the table must be unique and
// consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Pictures, VDAVideoCodecFillTest, ::testing::ValuesIn(kFillCases),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(PixelRowConvertersTest, SplitPackedAndInterleavedRows) {
    const uint8_t uyvy[] = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t y[4] = {}, u[2] = {}, v[2] = {};
    // In UYVY order the first four bytes are U 10, Y 20, V 30, Y 40: two pixels sharing one chroma
    // pair. The same bytes are then read as YUYV, where luma sits at the even positions.
    SplitUYVYRow(uyvy, y, u, v, 2);
    EXPECT_EQ(20, y[0]);
    EXPECT_EQ(40, y[1]);
    EXPECT_EQ(10, u[0]);
    EXPECT_EQ(30, v[0]);
    SplitYUYVRow(uyvy, y, u, v, 4);
    EXPECT_EQ((std::vector<uint8_t>{10, 30, 50, 70}), std::vector<uint8_t>(y, y + 4));
    EXPECT_EQ(20, u[0]);
    EXPECT_EQ(40, v[0]);
    EXPECT_EQ(60, u[1]);
    EXPECT_EQ(80, v[1]);
    // Preset to 1 so that untouched entries can be seen. With a width of 3 only the whole pair is
    // written, 20 and 40, and the third entry keeps its 1.
    uint8_t luma[4] = {1, 1, 1, 1};
    LumaOfUYVYRow(uyvy, luma, 3);
    EXPECT_EQ((std::vector<uint8_t>{20, 40, 1, 1}), std::vector<uint8_t>(luma, luma + 4)) << "a trailing odd pixel";
    LumaOfYUYVRow(uyvy, luma, 4);
    EXPECT_EQ((std::vector<uint8_t>{10, 30, 50, 70}), std::vector<uint8_t>(luma, luma + 4));
    // The count is in chroma pairs, not bytes: 2 reads the four bytes 10, 20, 30, 40 and puts them
    // alternately into u and v.
    SplitUVRow(uyvy, u, v, 2);
    EXPECT_EQ(10, u[0]);
    EXPECT_EQ(20, v[0]);
    EXPECT_EQ(30, u[1]);
    EXPECT_EQ(40, v[1]);
}

// The media engine's adapter over the same platform decoder: engine samples (the avcC record
// alone, access units without the FLV header), records numbered per access unit and found again
// by their number, the stuck-record rule, the engine's listener.
class EngineListener final : public DecoderListener {
public:
    void DecoderKindChanged(int32_t audio, int32_t video) override { kinds.push_back({audio, video}); }
    void EndOfStream(int32_t kind) override { ends.push_back(kind); }
    void FormatChanged(const void*) override {}
    void Report(int32_t kind, int32_t code, media::TimeStamp time, bool recordOnly) override {
        reports.push_back({kind, code, time, recordOnly});
    }
    struct Reported {
        int32_t kind, code;
        media::TimeStamp time;
        bool recordOnly;
    };
    std::vector<std::pair<int32_t, int32_t>> kinds;
    std::vector<int32_t> ends;
    std::vector<Reported> reports;
};

class H264VDAAdapterTest : public VDAVideoCodecTest {
protected:
    void SetUp() override {
        VDAVideoCodecTest::SetUp();
        // A kernel use of the case's own, given back at its end: a player may hold the kernel too.
        Kernel::Create(0, nullptr, nullptr);
        // The engine is fetched after the kernel use has been taken, and TearDown gives them back
        // in the reverse order.
        engine_ = Engine::Get();
        adapter_ = new H264VDAAdapterQMX(&owner_, engine_);
        ASSERT_TRUE(adapter_->Init());
        DecoderCapabilities caps;
        // The caller provides the array and its capacity; the adapter writes the codecs it
        // supports into it and sets videoCount to their number.
        uint32_t codecs[16];
        caps.videoCodecs = codecs;
        caps.videoCapacity = 16;
        ASSERT_TRUE(adapter_->GetCapabilities(nullptr, caps));
        ASSERT_EQ(1, caps.videoCount);
        EXPECT_EQ(uint32_t(::kCodecH264), codecs[0]);
        engineFormat_.listener = &listener_;
        StreamOutputInfo out;
        ASSERT_TRUE(adapter_->Configure(engineFormat_, out));
        EXPECT_EQ(3, out.videoDecoderKind);
    }
    void TearDown() override {
        // The adapter goes before the engine it was made with, and the base class comes last
        // because it withdraws the function table that the adapter's session still needs when it
        // ends.
        if (adapter_) adapter_->Release();
        engine_->Release();
        Kernel::Release();
        VDAVideoCodecTest::TearDown();
    }
    // Engine samples have no FLV header, so the first five bytes of the tag are left out. As with
    // the codec, Submit takes the sample when it returns true and leaves it with the caller when
    // it returns false.
    MediaSample* Sample(const videotest::FlvTag& tag, int32_t type, media::TimeStamp time) {
        return CreateMediaSample(nullptr, kMediaVideo, type, time, tag.body.data() + 5,
                                 static_cast<int32_t>(tag.body.size()) - 5);
    }
    void Configure() { ASSERT_TRUE(adapter_->Submit(Sample(tags_[0], kSampleAVCConfig, 0), false)); }
    // Three pictures 100 ms apart, before and after a seek to 150.
    void SubmitThreeAroundASeek() {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleFrame, int64_t(i) * 100), false));
        // Of the times 0, 100 and 200 only the last is not before the target of 150. The flush
        // itself removes the records sent so far; the three sent again afterwards are new ones.
        adapter_->Flush(150);
        EXPECT_EQ(1, fake_.discards);
        EXPECT_EQ(0u, adapter_->RecordCount());
        // Lets Deliver count from 0 again for the units sent after the seek. The units list is not
        // cleared, so from here on the two lists no longer share their indices.
        fake_.infos.clear();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleFrame, int64_t(i) * 100), false));
    }
    // Hands the picture of the index-th access unit sent back to the adapter.
    void Deliver(size_t unit, int32_t status = 0) {
        // Returns the frame information exactly as the adapter sent it, its frame id included,
        // which is how the adapter finds the record. An index that was never sent makes at()
        // throw.
        FakeImage* image = Picture(kPixelFormatPacked422);
        fake_.callback(fake_.context, &fake_.infos.at(unit), status, 0, image);
        image->Release();
    }

    IEngine* engine_ = nullptr;
    videotest::TestOwner owner_{640, 480};
    EngineListener listener_;
    EngineStreamFormat engineFormat_;
    H264VDAAdapterQMX* adapter_ = nullptr;
};

TEST_F(H264VDAAdapterTest, EachAccessUnitCarriesTheNextFrameId) {
    Configure();
    EXPECT_EQ(1, fake_.creates);
    EXPECT_EQ(std::vector<uint8_t>(tags_[0].body.begin() + 5, tags_[0].body.end()), fake_.configuration.avcC);
    ASSERT_EQ(1u, listener_.kinds.size());
    EXPECT_EQ(std::make_pair(0, 3), listener_.kinds[0]) << "a hardware session exists";
    // The same record again changes nothing.
    ASSERT_TRUE(adapter_->Submit(Sample(tags_[0], kSampleAVCConfig, 0), false));
    EXPECT_EQ(1, fake_.creates);
    // The display times run backwards, 80 and then 40, while the ids are 1 and 2: ids follow the
    // order of submission and not of display.
    ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleKeyFrame, 80'000'000), false));
    ASSERT_TRUE(adapter_->Submit(Sample(tags_[2], kSampleFrame, 40'000'000), false));
    ASSERT_EQ(2u, fake_.infos.size());
    EXPECT_TRUE(fake_.infos[0].hasFrameId);
    EXPECT_EQ(1, fake_.infos[0].frameId);
    EXPECT_EQ(80'000'000, fake_.infos[0].displayTime);
    EXPECT_EQ(2, fake_.infos[1].frameId);
    EXPECT_EQ(40'000'000, fake_.infos[1].displayTime);
    // The access unit is the sample's slices behind four-byte lengths, as the record says (x264
    // puts its SEI in front of the first).
    std::vector<uint8_t> slices;
    const std::vector<uint8_t>& body = tags_[1].body;
    for (size_t at = 5; at + 4 < body.size();) {
        const size_t n = size_t(body[at]) << 24 | size_t(body[at + 1]) << 16 | size_t(body[at + 2]) << 8 | body[at + 3];
        const int type = body[at + 4] & 31;
        // Collects each slice with its length in front, so the result can be compared byte by byte
        // with the unit that was sent.
        if (type >= 1 && type <= 5)
            slices.insert(slices.end(), body.begin() + long(at), body.begin() + long(at + 4 + n));
        at += 4 + n;
    }
    EXPECT_FALSE(slices.empty());
    EXPECT_EQ(slices, fake_.units[0]);
    EXPECT_EQ(2u, adapter_->RecordCount());
}

TEST_F(H264VDAAdapterTest, APictureIsFoundByItsIdAndADuplicateIsNotKept) {
    Configure();
    ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleKeyFrame, 0), false));
    ASSERT_TRUE(adapter_->Submit(Sample(tags_[2], kSampleFrame, 40'000'000), false));
    // The second unit's picture comes first; its time says nothing, its id everything.
    VDAFrameInfo second = fake_.infos[1];
    second.displayTime = 0;
    FakeImage* image = Picture(kPixelFormatPacked422);
    // Delivered out of order, this fills the record with id 2. The head, id 1, is still empty, so
    // even a forced request for the next frame gets nothing and the order is kept.
    fake_.callback(fake_.context, &second, 0, 0, image);
    media::VideoFrame frame;
    EXPECT_FALSE(adapter_->GetVideoFrame(media::kNextFrame, frame, true)) << "the first record is not decoded";
    // The same id again, and an id never sent: neither is kept.
    FakeImage* again = Picture(kPixelFormatPacked422);
    fake_.callback(fake_.context, &second, 0, 0, again);
    VDAFrameInfo unknown = fake_.infos[1];
    unknown.frameId = 99;
    fake_.callback(fake_.context, &unknown, 0, 0, again);
    EXPECT_EQ(1, again->refs.load()) << "no record holds the duplicate";
    again->Release();
    Deliver(0);
    ASSERT_TRUE(adapter_->GetVideoFrame(media::kNextFrame, frame, true));
    EXPECT_EQ(0, frame.time);
    adapter_->ReleaseVideoFrame(frame);
    frame = {};
    ASSERT_TRUE(adapter_->GetVideoFrame(media::kNextFrame, frame, true));
    // The time comes from the record made at submission, since the one delivered with this picture
    // was set to 0.
    EXPECT_EQ(40'000'000, frame.time);
    auto* record = static_cast<H264VDAFrameRecord*>(frame.source);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(image, record->image) << "the first picture of the id";
    // The case's reference can go already, as the record still holds its own until the frame is
    // released.
    image->Release();
    adapter_->ReleaseVideoFrame(frame);
    EXPECT_EQ(nullptr, frame.source);
    EXPECT_EQ(0u, adapter_->RecordCount());
}

TEST_F(H264VDAAdapterTest, AStuckOldestRecordIsDroppedOnlyWhenThoseBehindItArrive) {
    Configure();
    // Fills the list to its limit of 24 records, none of them decoded yet.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleFrame, int64_t(i) * 40'000'000), false));
    EXPECT_EQ(24u, adapter_->RecordCount());
    // Two of the six behind the oldest decoded: the decoder is only behind.
    Deliver(1);
    Deliver(2);
    MediaSample* late = Sample(tags_[1], kSampleFrame, 24 * 40'000'000LL);
    // With 24 records and only two of those behind the oldest decoded, the new sample has to wait.
    // One more decoded picture, three in all, is enough to give the oldest up and let the same
    // sample in.
    EXPECT_FALSE(adapter_->Submit(late, false));
    EXPECT_EQ(1, late->refCount) << "the sample stays with the caller";
    // A third: the oldest will never come and goes.
    Deliver(3);
    EXPECT_TRUE(adapter_->Submit(late, false));
    EXPECT_EQ(24u, adapter_->RecordCount());
    media::VideoFrame frame;
    // The oldest record left is the one at index 1, so its time of 40,000,000 comes out first.
    ASSERT_TRUE(adapter_->GetVideoFrame(media::kNextFrame, frame, false));
    EXPECT_EQ(40'000'000, frame.time) << "the dropped record's time is gone";
    adapter_->ReleaseVideoFrame(frame);
    // With the oldest decoded, a full list refuses.
    ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleFrame, 25 * 40'000'000LL), false));
    ASSERT_EQ(24u, adapter_->RecordCount());
    MediaSample* refused = Sample(tags_[1], kSampleFrame, 26 * 40'000'000LL);
    EXPECT_FALSE(adapter_->Submit(refused, false));
    refused->Release();
}

TEST_F(H264VDAAdapterTest, FramesAreHandedOutByTime) {
    Configure();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleFrame, 100 + int64_t(i) * 100), false));
    for (size_t i = 0; i < 3; ++i) Deliver(i);
    media::VideoFrame frame;
    EXPECT_FALSE(adapter_->GetVideoFrame(50, frame, false)) << "the first picture is later";
    ASSERT_TRUE(adapter_->GetVideoFrame(50, frame, true)) << "force hands it out";
    EXPECT_EQ(100, frame.time);
    EXPECT_EQ(adapter_, frame.decoder);
    adapter_->ReleaseVideoFrame(frame);
    frame = {};
    // Both 200 and 300 are due at 1000. The later one is handed out and the other is dropped, so
    // no record is left in the list.
    ASSERT_TRUE(adapter_->GetVideoFrame(1000, frame, false)) << "the newest due, the older dropped";
    EXPECT_EQ(300, frame.time);
    EXPECT_EQ(0u, adapter_->RecordCount());
    // Filling shows it on the plane, which takes the picture's size once.
    coreplayer::VideoPlane* slot = nullptr;
    // Besides setting the sizes, this makes the frame's record the current texture record. It
    // stays so until ReleaseVideoFrame, which has to clear it so that no released record is
    // referred to.
    ASSERT_TRUE(adapter_->FillFrame(static_cast<H264VDAFrameRecord*>(frame.source), &slot));
    EXPECT_EQ(&adapter_->Plane(), slot);
    EXPECT_EQ(320, slot->width);
    EXPECT_EQ(240, slot->height);
    EXPECT_EQ(320, slot->displayWidth);
    EXPECT_EQ(240, slot->displayHeight);
    EXPECT_TRUE(slot->newFrame);
    EXPECT_EQ(adapter_->CurrentTextureRecord(), frame.source);
    EXPECT_EQ(uint32_t(coreplayer::VideoPlane::kClipToScreen), slot->GetPlacementFlags());
    EXPECT_FALSE(adapter_->OnVideoSize(320, 240)) << "the same size places nothing again";
    adapter_->ReleaseVideoFrame(frame);
    EXPECT_EQ(nullptr, adapter_->CurrentTextureRecord());
}

TEST_F(H264VDAAdapterTest, PicturesBeforeASeekAndFailedPicturesAreDropped) {
    Configure();
    SubmitThreeAroundASeek();
    Deliver(0);
    Deliver(1, -12911);
    Deliver(2);
    // Of the deliveries for 0, 100 and 200, only the last leaves a record. The dropped ones must
    // also go from the list, or they would stand at its head and hold back the picture at 200.
    EXPECT_EQ(1u, adapter_->RecordCount()) << "before the seek, and the decoder's failure";
    media::VideoFrame frame;
    ASSERT_TRUE(adapter_->GetVideoFrame(media::kNextFrame, frame, true));
    EXPECT_EQ(200, frame.time);
    adapter_->ReleaseVideoFrame(frame);
}

// The engine adapter's records in the "VDA" category: pictures before the seek skipped, a
// failed one as an error with its status, the one kept inserted, referenced and released.
TEST_F(H264VDAAdapterTest, ItsRecordsAreLogged) {
    Configure();
    InstallMediaLog(MediaLogCategory::kVDA, &kTestVdaLog);
    gVdaLines.clear();
    SubmitThreeAroundASeek();
    Deliver(0);
    Deliver(1, -12911);
    Deliver(2);
    media::VideoFrame frame;
    ASSERT_TRUE(adapter_->GetVideoFrame(media::kNextFrame, frame, true));
    adapter_->ReleaseVideoFrame(frame);
    InstallMediaLog(MediaLogCategory::kVDA, nullptr);
    std::string all;
    for (const std::string& l : gVdaLines) all += l + "\n";
    size_t at = 0;
    // "4 Frame " and "4 Freeing frame " are expected twice, first for the skipped picture and then
    // for the one that is kept. The search moves on past each match, so one line cannot satisfy
    // both.
    for (const char* line :
         {"4 Flushing decoder", "4 Frame ", "4 Freeing frame ", "error -12911 Error receiving VDA buffer pixels",
          "1 MACVDAQMX", "4 Frame ", "4 Referencing frame ", "4 Releasing frame ", "4 Freeing frame "}) {
        const size_t found = all.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in\n" << all;
        if (found != std::string::npos) at = found + 1;
    }
}

// The engine's adapter writes the codec's lines for its session and the units it sends.
TEST_F(H264VDAAdapterTest, ItsSessionAndAccessUnitsAreLoggedAsTheCodecsAre) {
    gVdaText.clear();
    // Installed before Configure, because the line about the new size is written when the record
    // is submitted.
    InstallMediaLog(MediaLogCategory::kVDA, &kWholeVdaLog);
    Configure();
    videotest::FlvTag withSps = tags_[1];
    const std::vector<uint8_t> sps = {0, 0, 0, 4, 0x67, 0x42, 0x00, 0x1E};
    // Puts a four-byte sequence parameter set, with its length in front, behind the five bytes
    // that Sample strips. It is to be logged, as in the codec.
    withSps.body.insert(withSps.body.begin() + 5, sps.begin(), sps.end());
    ASSERT_TRUE(adapter_->Submit(Sample(withSps, kSampleFrame, 40), false));
    fake_.decodeStatus = -12909;
    // The platform's failure is only logged: Submit still returns true and has taken the sample.
    // That is why two sending lines are expected in front of the error.
    ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleFrame, 80), false));
    fake_.decodeStatus = 0;
    InstallMediaLog(MediaLogCategory::kVDA, nullptr);
    std::string all;
    for (const std::string& l : gVdaText) all += l + "\n";
    size_t at = 0;
    for (const char* line :
         {"1 Format change detected, new size is 320 x 240\n", "3 Stream SPS 67 42 00 1e\n", "4 Sending input buffer ",
          "4 Sending input buffer ", "error -12909 Failed to send a frame to the codec\n"}) {
        const size_t found = all.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in\n" << all;
        if (found != std::string::npos) at = found + 1;
    }
}

TEST_F(H264VDAAdapterTest, ARecordTheHardwareRefusesFailsEveryLaterSample) {
    // A record of a profile the hardware does not take (4:4:4 predictive).
    std::vector<uint8_t> record(tags_[0].body.begin() + 5, tags_[0].body.end());
    // Byte 1 of an avcC record is the profile. The change is made in a copy, so tags_[0] remains a
    // valid record for the second half of the case.
    record[1] = 244;
    MediaSample* bad =
        CreateMediaSample(nullptr, kMediaVideo, kSampleAVCConfig, 0, record.data(), int32_t(record.size()));
    EXPECT_FALSE(adapter_->Submit(bad, false));
    bad->Release();
    ASSERT_EQ(1u, listener_.reports.size());
    EXPECT_EQ(2, listener_.reports[0].kind);
    EXPECT_EQ(35, listener_.reports[0].code);
    EXPECT_EQ(INT64_MAX, listener_.reports[0].time);
    EXPECT_TRUE(listener_.reports[0].recordOnly);
    // The record is turned down on its content, before any session is asked for. The valid record
    // sent next is refused as well, so the failure lasts for the life of the adapter.
    EXPECT_EQ(0, fake_.creates);
    MediaSample* later = Sample(tags_[0], kSampleAVCConfig, 0);
    EXPECT_FALSE(adapter_->Submit(later, false));
    later->Release();
}

TEST_F(H264VDAAdapterTest, TheEndOfTheStreamBringsOutThePicturesHeldBack) {
    Configure();
    adapter_->SignalEndOfStream();
    ASSERT_EQ(1u, listener_.ends.size());
    EXPECT_EQ(2, listener_.ends[0]);
    EXPECT_EQ(1, fake_.emits);
    // The sample's type decides, not its bytes: although it carries a coded frame, it causes a
    // second emitting flush and makes no record.
    ASSERT_TRUE(adapter_->Submit(Sample(tags_[1], kSampleEndOfSequence, 0), false));
    EXPECT_EQ(2, fake_.emits);
    EXPECT_EQ(0u, adapter_->RecordCount());
}

}  // namespace
}  // namespace vdacodectest
