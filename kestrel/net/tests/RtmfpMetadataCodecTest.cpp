// The flow metadata codec: every kind's wire form both ways, malformed metadata refused, and the
// codec in place between two instances.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace rtmfpmetadatatest {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(RtmfpMetadataCodec& codec, const RtmfpFlowMetadata* m, bool* ok)
{
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    *ok = codec.EncodeMetadata(m, &bytes, &length);
    Bytes out(bytes, bytes + length);
    std::free(bytes);
    return out;
}

struct Metadata {
    int32_t kind;
    uint64_t value;
    bool present;
    int32_t streamFlag;
};

Metadata Fields(const RtmfpFlowMetadata* m)
{
    uint64_t value = 0;
    bool present = m->Value(&value);
    return {m->Kind(), value, present, m->StreamFlag()};
}

struct RoundTrip {
    const char* name;
    RtmfpFlowMetadata* (*make)();
    Bytes wire;
    Metadata expected;
};

RtmfpFlowMetadata* OfKind(int32_t kind)
{
    RtmfpFlowMetadata* m = RtmfpFlowMetadata::MakeEmptyMetadata();
    m->SetKind(kind);
    return m;
}

class MetadataRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(MetadataRoundTrip, EncodesToItsWireFormAndDecodesBack)
{
    RtmfpMetadataCodec codec(true);
    RtmfpFlowMetadata* m = GetParam().make();
    bool ok = false;
    EXPECT_EQ(GetParam().wire, Encode(codec, m, &ok));
    EXPECT_TRUE(ok);
    m->Release();

    void* decoded = nullptr;
    ASSERT_TRUE(codec.DecodeMetadata(GetParam().wire.data(), static_cast<uint32_t>(GetParam().wire.size()), &decoded));
    Metadata got = Fields(static_cast<RtmfpFlowMetadata*>(decoded));
    const Metadata& want = GetParam().expected;
    EXPECT_EQ(want.kind, got.kind);
    EXPECT_EQ(want.present, got.present);
    EXPECT_EQ(want.value, got.value);
    EXPECT_EQ(want.streamFlag, got.streamFlag);
    uint64_t index = 0;
    EXPECT_EQ(want.kind == RtmfpFlowMetadata::kKindGroup, codec.GroupIndex(decoded, &index));
    if (want.kind == RtmfpFlowMetadata::kKindGroup) {
        EXPECT_EQ(want.value, index);
    }
    codec.ReleaseMetadata(decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MetadataRoundTrip,
    ::testing::Values(
        RoundTrip{"StreamWithFlag", [] { return RtmfpFlowMetadata::MakeStreamMetadata(7, 1); }, {'T', 'C', 5, 7},
                  {1, 7, true, 1}},
        RoundTrip{"StreamIdZero", [] { return RtmfpFlowMetadata::MakeStreamMetadata(0, 0); }, {'T', 'C', 4, 0},
                  {1, 0, true, 0}},
        RoundTrip{"StreamLargeId",
                  [] { return RtmfpFlowMetadata::MakeStreamMetadata(300, 0); },
                  {'T', 'C', 4, 0x82, 0x2c},
                  {1, 300, true, 0}},
        RoundTrip{"StreamLargestId",
                  [] { return RtmfpFlowMetadata::MakeStreamMetadata(~0ull, 1); },
                  {'T', 'C', 5, 0x81, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
                  {1, ~0ull, true, 1}},
        RoundTrip{"ServerChannel", [] { return OfKind(RtmfpFlowMetadata::kKindServerChannel); }, {'G', 'C'},
                  {2, 0, false, 0}},
        RoundTrip{"Control", [] { return OfKind(RtmfpFlowMetadata::kKindControl); }, {'F', 'C'}, {3, 0, false, 0}},
        RoundTrip{"Data", [] { return OfKind(RtmfpFlowMetadata::kKindData); }, {'F', 'D'}, {4, 0, false, 0}},
        RoundTrip{"Group", [] { return RtmfpFlowMetadata::MakeGroupMetadata(28); }, {'G', 'R', 28}, {-1, 28, true, 0}},
        RoundTrip{"GroupLargeIndex", [] { return RtmfpFlowMetadata::MakeGroupMetadata(0x4000); },
                  {'G', 'R', 0x81, 0x80, 0x00}, {-1, 0x4000, true, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetadataCodec, AStreamFlowWithoutIdDecodesWithoutValueAndEncodesTheSame)
{
    RtmfpMetadataCodec codec;
    const Bytes wire = {'T', 'C', 0x01};
    void* decoded = nullptr;
    ASSERT_TRUE(codec.DecodeMetadata(wire.data(), 3, &decoded));
    auto* m = static_cast<RtmfpFlowMetadata*>(decoded);
    EXPECT_EQ(RtmfpFlowMetadata::kKindStream, m->Kind());
    EXPECT_EQ(1, m->StreamFlag());
    uint64_t value = 99;
    EXPECT_FALSE(m->Value(&value));
    bool ok = false;
    EXPECT_EQ(wire, Encode(codec, m, &ok));
    EXPECT_TRUE(ok);
    codec.ReleaseMetadata(decoded);
}

TEST(MetadataCodec, BytesAfterACompleteFormAreIgnored)
{
    RtmfpMetadataCodec codec(true);
    for (const Bytes& wire : {Bytes{'T', 'C', 5, 7, 'x', 'y'}, Bytes{'G', 'R', 28, 0xff}, Bytes{'F', 'D', 'Z'}}) {
        void* decoded = nullptr;
        ASSERT_TRUE(codec.DecodeMetadata(wire.data(), static_cast<uint32_t>(wire.size()), &decoded));
        bool ok = false;
        Bytes again = Encode(codec, static_cast<RtmfpFlowMetadata*>(decoded), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<long>(again.size())), again);
        codec.ReleaseMetadata(decoded);
    }
}

struct Malformed {
    const char* name;
    Bytes wire;
    bool connectionFlows;
};

class MalformedMetadata : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedMetadata, IsRefusedWithoutAnObject)
{
    RtmfpMetadataCodec codec(GetParam().connectionFlows);
    // A copy of exactly the wire's length, so a read past it is caught.
    auto* bytes = static_cast<uint8_t*>(std::malloc(GetParam().wire.size() + 1));
    std::copy(GetParam().wire.begin(), GetParam().wire.end(), bytes);
    void* decoded = nullptr;
    EXPECT_FALSE(codec.DecodeMetadata(bytes, static_cast<uint32_t>(GetParam().wire.size()), &decoded));
    EXPECT_EQ(nullptr, decoded);
    std::free(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedMetadata,
    ::testing::Values(Malformed{"Empty", {}, true}, Malformed{"OneByte", {'T'}, true},
                      Malformed{"StreamWithoutFlags", {'T', 'C'}, true},
                      Malformed{"StreamIdMissing", {'T', 'C', 4}, true},
                      Malformed{"StreamIdCut", {'T', 'C', 4, 0x81, 0x80}, true},
                      Malformed{"StreamSecondLetter", {'T', 'R', 4, 1}, true},
                      Malformed{"GroupWithoutIndex", {'G', 'R'}, true},
                      Malformed{"GroupIndexCut", {'G', 'R', 0x80}, true},
                      Malformed{"GroupSecondLetter", {'G', 'X', 1}, true},
                      Malformed{"ServerChannelWithoutConnectionFlows", {'G', 'C', 28}, false},
                      Malformed{"ControlWithoutConnectionFlows", {'F', 'C'}, false},
                      Malformed{"DataWithoutConnectionFlows", {'F', 'D'}, false},
                      Malformed{"FlowSecondLetter", {'F', 'X'}, true}, Malformed{"UnknownKind", {'Z', 'Z', 1}, true},
                      Malformed{"LowerCase", {'t', 'c', 4, 1}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetadataCodec, MissingArgumentsAreRefused)
{
    RtmfpMetadataCodec codec(true);
    const uint8_t wire[] = {'G', 'R', 1};
    void* decoded = nullptr;
    EXPECT_FALSE(codec.DecodeMetadata(nullptr, 3, &decoded));
    EXPECT_FALSE(codec.DecodeMetadata(wire, 3, nullptr));
    EXPECT_FALSE(codec.MakeGroupMetadata(1, nullptr));
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(codec.EncodeMetadata(nullptr, &bytes, &length));
    EXPECT_FALSE(codec.GroupIndex(nullptr, nullptr));
    EXPECT_EQ(nullptr, bytes);
}

TEST(MetadataCodec, OnlyKnownKindsEncode)
{
    RtmfpMetadataCodec codec(true);
    RtmfpFlowMetadata* empty = RtmfpFlowMetadata::MakeEmptyMetadata();
    bool ok = true;
    EXPECT_TRUE(Encode(codec, empty, &ok).empty());
    EXPECT_FALSE(ok);
    RtmfpFlowMetadata* odd = OfKind(7);
    EXPECT_EQ(7, odd->Kind());
    EXPECT_TRUE(Encode(codec, odd, &ok).empty());
    EXPECT_FALSE(ok);
    empty->Release();
    odd->Release();
}

TEST(FlowMetadata, AKindIsSetOnceAndNeverToStream)
{
    RtmfpFlowMetadata* m = RtmfpFlowMetadata::MakeEmptyMetadata();
    EXPECT_EQ(RtmfpFlowMetadata::kKindNone, m->Kind());
    EXPECT_FALSE(m->Value(nullptr));
    EXPECT_FALSE(m->SetKind(RtmfpFlowMetadata::kKindStream));
    EXPECT_TRUE(m->SetKind(RtmfpFlowMetadata::kKindData));
    EXPECT_FALSE(m->SetKind(RtmfpFlowMetadata::kKindControl));
    EXPECT_EQ(RtmfpFlowMetadata::kKindData, m->Kind());
    m->Release();
    RtmfpFlowMetadata* s = RtmfpFlowMetadata::MakeStreamMetadata(3, 0);
    EXPECT_FALSE(s->SetKind(RtmfpFlowMetadata::kKindGroup));
    s->Release();
}

TEST(MetadataCodec, GroupMetadataIsMadeByTheCodec)
{
    RtmfpMetadataCodec codec;
    void* group = nullptr;
    ASSERT_TRUE(codec.MakeGroupMetadata(41, &group));
    uint64_t index = 0;
    EXPECT_TRUE(codec.GroupIndex(group, &index));
    EXPECT_EQ(41u, index);
    codec.DropMetadata(group);
    RtmfpFlowMetadata* stream = RtmfpFlowMetadata::MakeStreamMetadata(41, 0);
    EXPECT_FALSE(codec.GroupIndex(stream, &index));
    stream->Release();
}

// ---- between two instances ----

struct CodecFlows : ::testing::Test {
    RtmfpMetadataCodec codecA{true}, codecB{true};
    rtmfptest::Endpoint a{true, &codecA}, b{true, &codecB};
    RtmfpSendFlow* flow = nullptr;

    void TearDown() override
    {
        if (flow) {
            flow->Close();
            flow->Release();
        }
    }
    RtmfpSendFlow* Open(const RtmfpFlowMetadata* metadata)
    {
        std::vector<uint8_t> epd = b.PeerIdOption();
        RtmfpAddress to = b.platform.LocalAddress();
        const RtmfpAddress* list[] = {&to};
        flow = a.instance->OpenFlowToEndpoint(list, 1, 500, epd.data(), static_cast<uint32_t>(epd.size()), metadata,
                                              1 << 16, 2, &a.listener);
        return flow;
    }
    bool Pump(const std::function<bool()>& done) { return rtmfptest::PumpUntil({&a, &b}, done); }
};

TEST_F(CodecFlows, TheReceiverSeesTheSendersStreamMetadata)
{
    RtmfpFlowMetadata* m = RtmfpFlowMetadata::MakeStreamMetadata(5, 1);
    ASSERT_NE(nullptr, Open(m));
    m->Release();
    ASSERT_TRUE(Pump([&] { return flow->Session() && flow->WireId() != 0; }));
    const uint8_t hello[] = {'h', 'i'};
    ASSERT_TRUE(flow->Write(hello, 2));
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 1; }));
    ASSERT_EQ(1u, b.listener.newFlows.size());
    auto* seen = static_cast<const RtmfpFlowMetadata*>(b.listener.newFlows[0]->GetMetadata());
    ASSERT_NE(nullptr, seen);
    EXPECT_EQ(RtmfpFlowMetadata::kKindStream, seen->Kind());
    uint64_t id = 0;
    EXPECT_TRUE(seen->Value(&id));
    EXPECT_EQ(5u, id);
    EXPECT_EQ(1, seen->StreamFlag());
}

TEST_F(CodecFlows, AGroupFlowIsRefusedWithoutAGroupHub)
{
    RtmfpFlowMetadata* m = RtmfpFlowMetadata::MakeGroupMetadata(3);
    ASSERT_NE(nullptr, Open(m));
    m->Release();
    ASSERT_TRUE(Pump([&] { return flow->Session() && flow->WireId() != 0; }));
    const uint8_t hello[] = {'h', 'i'};
    ASSERT_TRUE(flow->Write(hello, 2));
    ASSERT_TRUE(Pump([&] { return !a.listener.exceptions.empty(); }));
    EXPECT_TRUE(b.listener.newFlows.empty());
    EXPECT_TRUE(b.listener.messages.empty());
}

TEST_F(CodecFlows, MetadataThatDoesNotEncodeRefusesTheFlow)
{
    RtmfpFlowMetadata* m = RtmfpFlowMetadata::MakeEmptyMetadata();
    EXPECT_EQ(nullptr, Open(m));
    m->Release();
}

} // namespace
} // namespace rtmfpmetadatatest
