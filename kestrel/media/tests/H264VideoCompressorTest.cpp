// The camera's H.264 compressor over an encoder of the test's own: the output FIFO's contiguous
// areas across the ring's wrap, the packetizer's messages for each run of units, the settings
// mapping and their report back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "kestrel/media/video/EncoderOutputFifo.h"
#include "kestrel/media/video/H264EncoderKit.h"
#include "kestrel/media/video/H264VideoCompressor.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace h264compressortest {
namespace {

using namespace KestrelVideo;

std::vector<uint8_t> Bytes(const RtmpMessage& m) { return {m.Payload(), m.Payload() + m.DataSize()}; }

// Destroy, not delete, releases what Create returned, so the unique_ptr needs a deleter of its
// own. It also runs when a failed ASSERT leaves a test early.
struct FifoDeleter {
    void operator()(EncoderOutputFifo* f) const { f->Destroy(); }
};
using Fifo = std::unique_ptr<EncoderOutputFifo, FifoDeleter>;

// Neighbouring bytes differ by one, so a lost, doubled or moved byte shows in the comparison. The
// values wrap at 256, which none of the runs here reaches.
std::vector<uint8_t> Sequence(uint32_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
    return v;
}

TEST(EncoderOutputFifo, DataThatWrapsIsReadContiguously) {
    // A ring of 64 bytes behind a mirror zone of 16.
    Fifo fifo(EncoderOutputFifo::Create(64, 17, 1));
    ASSERT_TRUE(fifo);
    EXPECT_EQ(16u, fifo->ChunkSize());
    EXPECT_EQ(nullptr, EncoderOutputFifo::Create(8, 17, 1)) << "a ring smaller than its zone";
    const std::vector<uint8_t> a = Sequence(50, 0);
    // Writing and reading 50 bytes leaves the ring empty but with both positions at 50, so the
    // next 30 bytes have to cross the end.
    ASSERT_EQ(50u, fifo->Write(a.data(), 50));
    std::vector<uint8_t> got(50);
    ASSERT_EQ(50u, fifo->Read(got.data(), 50));
    EXPECT_EQ(a, got);
    // 30 bytes from position 50 of 64: 14 at the tail, 16 at the start.
    const std::vector<uint8_t> b = Sequence(30, 100);
    ASSERT_EQ(30u, fifo->Write(b.data(), 30));
    // The write position is now 50 + 30 - 64 = 16, below the read position of 50: this shows that
    // the write really wrapped, without which the rest of the test would prove nothing.
    EXPECT_LT(fifo->WritePosition(), fifo->ReadPosition());
    EXPECT_EQ(30u, fifo->Readable());
    const uint8_t* area = fifo->RequestRead(30);
    ASSERT_NE(nullptr, area);
    EXPECT_EQ(b, std::vector<uint8_t>(area, area + 30)) << "the tail moved into the mirror zone";
    // The area is only released by Consume; until then its bytes still count as held.
    EXPECT_EQ(30u, fifo->Consume(30));
    EXPECT_EQ(0u, fifo->Readable());
}

TEST(EncoderOutputFifo, AWriteAreaAcrossTheEndStartsInTheMirrorZone) {
    Fifo fifo(EncoderOutputFifo::Create(64, 17, 1));
    ASSERT_TRUE(fifo);
    // The content does not matter here: the 56 bytes only carry both positions to within 8 bytes
    // of the end.
    std::vector<uint8_t> skip(56);
    fifo->Write(skip.data(), 56);
    fifo->Read(skip.data(), 56);
    // 8 bytes of tail: a 12-byte area ends 4 bytes into the ring.
    uint8_t* area = fifo->RequestWrite(12);
    ASSERT_NE(nullptr, area);
    const std::vector<uint8_t> c = Sequence(12, 7);
    std::copy(c.begin(), c.end(), area);
    // Nothing counts as written until it is confirmed. The read below must then return all 12
    // bytes in order, although the area crossed the start of the ring.
    EXPECT_EQ(12u, fifo->ConfirmWrite(12));
    std::vector<uint8_t> got(12);
    ASSERT_EQ(12u, fifo->Read(got.data(), 12));
    EXPECT_EQ(c, got);
}

// A ring written full would read as empty: one byte always stays free.
TEST(EncoderOutputFifo, AFullRingKeepsWhatItHolds) {
    Fifo fifo(EncoderOutputFifo::Create(64, 17, 1));
    ASSERT_TRUE(fifo);
    const std::vector<uint8_t> a = Sequence(80, 1);
    // A write larger than the free space is cut short, not refused: of 80 bytes 63 go in, and the
    // return value tells the caller that 17 were left out.
    EXPECT_EQ(63u, fifo->Write(a.data(), 80));
    EXPECT_EQ(0u, fifo->FreeSpace());
    EXPECT_EQ(63u, fifo->Readable());
    // With no room the request gives null, so a caller has to test the pointer before filling the
    // area.
    EXPECT_EQ(nullptr, fifo->RequestWrite(1));
    std::vector<uint8_t> got(63);
    ASSERT_EQ(63u, fifo->Read(got.data(), 63));
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 63), got);
}

// Units behind 4-byte start codes.
std::vector<uint8_t> AnnexB(std::initializer_list<std::vector<uint8_t>> units) {
    std::vector<uint8_t> out;
    for (const auto& u : units) {
        // The unit is copied as it is, with no escaping, so a unit passed in must not itself
        // contain a start code.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}
// The low five bits of a unit's first byte are its type: 0x67 gives 7 (sequence parameter set),
// 0x68 gives 8 (picture parameter set), 0x65 gives 5 (IDR slice) and 0x41 gives 1 (non-IDR slice).
const std::vector<uint8_t> kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02};
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};
const std::vector<uint8_t> kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const std::vector<uint8_t> kSlice = {0x41, 0x9A, 0x22};

// A compressor whose clock stands still, so that message timestamps can be compared exactly. The
// clock's lambda holds this object's address, so a Clocked must stay where it was constructed.
struct Clocked {
    int64_t now = 1234;
    H264VideoCompressor compressor{[this] { return now; }};
    // Takes messages until Poll returns null and owns each one. Status 0 goes with a message and
    // 100 with none; starting from -1 makes a status that was never set fail the check.
    std::vector<std::unique_ptr<RtmpMessage>> Drain() {
        std::vector<std::unique_ptr<RtmpMessage>> out;
        CameraFrame none;
        int32_t status = -1;
        while (RtmpMessage* m = compressor.Poll(none, &status)) {
            EXPECT_EQ(0, status);
            out.emplace_back(m);
        }
        EXPECT_EQ(100, status);
        return out;
    }
};

TEST(H264VideoCompressor, ParameterSetsAndAnIdrSliceMakeAHeaderAndAKeyFrame) {
    Clocked c;
    // Empty input must be accepted and produce no message; the count of 2 below would catch one.
    c.compressor.Packetize(nullptr, 0);
    const std::vector<uint8_t> out = AnnexB({kSps, kPps, kIdr});
    c.compressor.Packetize(out.data(), uint32_t(out.size()));
    auto messages = c.Drain();
    ASSERT_EQ(2u, messages.size());
    // 0x17 is a key frame (1) of codec 7, and the 0 after it marks a sequence header. After three
    // zero bytes of time offset comes the decoder configuration: 0xFF ends in binary 11, meaning
    // 4-byte unit lengths, and 0xE1 announces one SPS, whose length, 0 and 6, takes two bytes.
    std::vector<uint8_t> header = {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, uint8_t(kSps.size())};
    header.insert(header.end(), kSps.begin(), kSps.end());
    header.insert(header.end(), {1, 0, uint8_t(kPps.size())});
    header.insert(header.end(), kPps.begin(), kPps.end());
    EXPECT_EQ(header, Bytes(*messages[0]));
    // The second byte is now 1, for coded units. The start code is replaced by a 4-byte length,
    // here 5, and the parameter sets are not repeated, so the message has 9 + 5 = 14 bytes.
    std::vector<uint8_t> frame = {0x17, 1, 0, 0, 0, 0, 0, 0, uint8_t(kIdr.size())};
    frame.insert(frame.end(), kIdr.begin(), kIdr.end());
    EXPECT_EQ(frame, Bytes(*messages[1]));
    for (const auto& m : messages) {
        // 9 is the RTMP message type for video.
        EXPECT_EQ(9, m->Type());
        EXPECT_EQ(1234u, m->Timestamp());
    }
}

TEST(H264VideoCompressor, ANonIdrSliceIsAnInterFrameAndAPpsAloneABareHeader) {
    Clocked c;
    // 0x06 is unit type 6, an SEI; it comes before the slice in the same run.
    const std::vector<uint8_t> slice = AnnexB({{0x06, 0x05, 0x01, 0x80}, kSlice});
    c.compressor.Packetize(slice.data(), uint32_t(slice.size()));
    const std::vector<uint8_t> pps = AnnexB({kPps});
    c.compressor.Packetize(pps.data(), uint32_t(pps.size()));
    auto messages = c.Drain();
    ASSERT_EQ(2u, messages.size());
    const std::vector<uint8_t> m0 = Bytes(*messages[0]);
    ASSERT_GE(m0.size(), 5u);
    EXPECT_EQ(0x27, m0[0]);
    EXPECT_EQ(1, m0[1]);
    // 5 bytes of tag, then a 4-byte length before each unit: 5 + 4 + 4 + 4 + 3 = 20.
    EXPECT_EQ(5u + 4 + 4 + 4 + kSlice.size(), m0.size()) << "the SEI travels in the frame";
    // With no SPS in its run, the PPS yields the five tag bytes and no configuration after them.
    EXPECT_EQ((std::vector<uint8_t>{0x17, 0, 0, 0, 0}), Bytes(*messages[1]));
}

TEST(H264VideoCompressor, SettingsMapToTheEncodersRateControl) {
    struct Case {
        int32_t bandwidth, quality;
        H264EncoderSettings::RateControl rc;
        int32_t bitRate, qp;
    };
    // Bandwidth is in bytes per second and wins over quality: 50000 * 8 = 400000 bits. Quality
    // decides only when bandwidth is 0, and with both at 0 a fixed rate applies. 536870912 * 8 is
    // 2^32, which would wrap to 0 in 32 bits; the expected 2147483640 is the largest multiple of 8
    // that an int32 holds.
    for (const Case& k : {Case{0, 60, H264EncoderSettings::kConstantQuantiser, 0, 35},
                          Case{50000, 60, H264EncoderSettings::kConstantBitRate, 400000, 0},
                          Case{0, 0, H264EncoderSettings::kConstantBitRate, 4915200, 0},
                          // Bandwidths whose bit rate no int32 holds saturate.
                          Case{536870912, 0, H264EncoderSettings::kConstantBitRate, 2147483640, 0},
                          Case{INT32_MAX, 0, H264EncoderSettings::kConstantBitRate, 2147483640, 0}}) {
        H264VideoCompressor::Settings r;
        r.bandwidth = k.bandwidth;
        r.quality = k.quality;
        r.profile = 77;
        r.level = 30;
        r.frameRate = 24;
        r.keyFrameInterval = 48;
        H264EncoderSettings s;
        H264VideoCompressor::EncoderSettingsFor(r, 320, 240, &s);
        EXPECT_EQ(k.rc, s.rateControl) << k.bandwidth;
        // Only the field that belongs to the chosen mode is checked; the other one has no promised
        // value.
        if (k.rc == H264EncoderSettings::kConstantBitRate) EXPECT_EQ(k.bitRate, s.bitRate);
        if (k.rc == H264EncoderSettings::kConstantQuantiser) EXPECT_EQ(k.qp, s.qp);
        EXPECT_EQ(77, s.profile);
        EXPECT_EQ(30, s.level);
        EXPECT_EQ(48, s.keyFrameInterval);
        // The mapping must give settings that the encoder's own check accepts, at the saturated
        // rates too.
        EXPECT_TRUE(H264CheckEncoderSettings(s));
    }
    EXPECT_NE(nullptr, H264EncoderHostLookup("malloc"));
    EXPECT_NE(nullptr, H264EncoderHostLookup("dbg_printf"));
    EXPECT_EQ(nullptr, H264EncoderHostLookup("fopen"));
}

// Writes parameter sets and an IDR slice for the first picture, a slice for each after.
class ScriptedEncoder : public H264KitEncoder {
public:
    // The FIFO is borrowed: this class writes to it and never destroys it.
    explicit ScriptedEncoder(EncoderOutputFifo* out) : out_(out) {}
    bool Encode(const uint8_t* firstRow, int32_t stride, uint32_t layout) override {
        lastStride = stride;
        lastLayout = layout;
        lastFirstByte = firstRow[0];
        // The count belongs to the instance, so a replacement encoder begins with parameter sets
        // again. The tests recognise a reconfiguration by that.
        const std::vector<uint8_t> bytes = pictures++ == 0 ? AnnexB({kSps, kPps, kIdr}) : AnnexB({kSlice});
        // A FIFO without room takes only part of the bytes, and that is reported as a failed
        // picture.
        return out_->Write(bytes.data(), uint32_t(bytes.size())) == bytes.size();
    }
    void Finish() override {}
    // Static because the compressor creates the encoders and the tests never hold one. Nothing
    // resets these values between tests, so they mean something only once the test's own encoder
    // has run.
    static inline int32_t lastStride = 0;
    static inline uint32_t lastLayout = 0;
    static inline uint8_t lastFirstByte = 0;
    static inline H264EncoderSettings lastSettings;
    int pictures = 0;

private:
    EncoderOutputFifo* out_;
};

class H264CompressorThread : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures nothing and keeps no pointer to the encoder it makes, leaving the
        // settings it saw in a static for the tests to read.
        InstallH264EncoderKit(
            [](const H264EncoderSettings& s, void* (*)(const char*), EncoderOutputFifo* out) -> H264KitEncoder* {
                ScriptedEncoder::lastSettings = s;
                return new ScriptedEncoder(out);
            });
    }
    void TearDown() override { InstallH264EncoderKit(nullptr); }
    // Polls with the picture until `count` messages came, or about five seconds passed.
    std::vector<std::unique_ptr<RtmpMessage>> PollFor(size_t count, CameraFrame& frame) {
        std::vector<std::unique_ptr<RtmpMessage>> got;
        // 2500 rounds with 2 ms of sleep each make the five seconds. Only an empty poll sleeps, so
        // messages that are ready are taken at once.
        for (int i = 0; i < 2500 && got.size() < count; ++i) {
            int32_t status = -1;
            if (RtmpMessage* m = c_.compressor.Poll(frame, &status)) {
                EXPECT_EQ(0, status);
                got.emplace_back(m);
            } else {
                EXPECT_EQ(100, status);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return got;
    }
    Clocked c_;
};

TEST_F(H264CompressorThread, PicturesAreEncodedBottomUpAndTheAppliedSettingsReportedOnce) {
    // A 24-bit picture whose last row starts with 0xAB.
    std::vector<uint8_t> pixels(size_t(64) * 48 * 3, 0);
    // Row 47 is the last of 48 and starts at byte 47 * 64 * 3 = 9024.
    pixels[size_t(47) * 64 * 3] = 0xAB;
    CameraSettings settings;
    settings.quality = 60;
    settings.bandwidth = 0;
    settings.keyFrameInterval = 30;
    AppliedCameraSettings applied;
    CameraFrame frame;
    frame.settings = &settings;
    frame.width = 64;
    frame.height = 48;
    frame.frameRate = 15;
    frame.pixels = pixels.data();
    frame.pixelFormat = 3;
    frame.applied = &applied;
    EXPECT_EQ(7, c_.compressor.CodecId());
    // Three messages need two encoded pictures: the first gives a sequence header and a key frame,
    // the second an inter frame. Polling with the same frame again supplies the second.
    auto got = PollFor(3, frame);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0x17, got[0]->Payload()[0]);
    EXPECT_EQ(0, got[0]->Payload()[1]);
    EXPECT_EQ(0x17, got[1]->Payload()[0]);
    EXPECT_EQ(0x27, got[2]->Payload()[0]);
    // A negative stride of 192 bytes goes with a pointer to the last row, so that stepping by it
    // walks up through the picture.
    EXPECT_EQ(-64 * 3, ScriptedEncoder::lastStride);
    EXPECT_EQ(kPixelsBGR3, ScriptedEncoder::lastLayout);
    EXPECT_EQ(0xAB, ScriptedEncoder::lastFirstByte) << "the last row first";
    EXPECT_EQ(H264EncoderSettings::kConstantQuantiser, ScriptedEncoder::lastSettings.rateControl);
    EXPECT_EQ(35, ScriptedEncoder::lastSettings.qp);
    EXPECT_EQ(60, applied.settings.quality);
    EXPECT_EQ(0, applied.settings.bandwidth);
    EXPECT_EQ(64, applied.width);
    EXPECT_EQ(30, applied.settings.keyFrameInterval);
    EXPECT_EQ(H264VideoCompressor::kSteady, c_.compressor.State());
    // A new bandwidth reconfigures: a new encoder starts with its parameter sets again.
    settings.bandwidth = 50000;
    auto again = PollFor(2, frame);
    ASSERT_EQ(2u, again.size());
    EXPECT_EQ(0, again[0]->Payload()[1]) << "a sequence header first";
    EXPECT_EQ(400000, ScriptedEncoder::lastSettings.bitRate);
    PollFor(1, frame);
    EXPECT_EQ(50000, applied.settings.bandwidth);
    // The request still holds quality 60, but bandwidth is in force now, so the report gives
    // quality as 0.
    EXPECT_EQ(0, applied.settings.quality);
}

TEST_F(H264CompressorThread, ThirtyTwoBitPicturesGoAsBgra) {
    std::vector<uint8_t> pixels(size_t(32) * 32 * 4, 9);
    CameraSettings settings;
    settings.bandwidth = 0;
    CameraFrame frame;
    frame.settings = &settings;
    frame.width = frame.height = 32;
    frame.pixels = pixels.data();
    frame.pixelFormat = 4;
    int32_t status = 0;
    // The first poll starts the thread with the picture; on a quick thread its output may
    // already be there for that poll to take.
    std::unique_ptr<RtmpMessage> first(c_.compressor.Poll(frame, &status));
    EXPECT_EQ(first ? 0 : 100, status);
    // Waiting on HasOutput instead of polling again matters: another Poll would hand over a second
    // picture and spoil the count of one below.
    for (int i = 0; i < 2500 && !first && !c_.compressor.HasOutput(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(first || c_.compressor.HasOutput());
    EXPECT_EQ(1, c_.compressor.FramesEncoded()) << "one picture given";
    EXPECT_EQ(kPixelsBGRA, ScriptedEncoder::lastLayout);
    EXPECT_EQ(-32 * 4, ScriptedEncoder::lastStride);
    EXPECT_EQ(4915200, ScriptedEncoder::lastSettings.bitRate) << "neither bandwidth nor quality";
}

}  // namespace
}  // namespace h264compressortest
