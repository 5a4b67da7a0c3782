/*
 * Checks the engine singleton through its interface and, where that shows too little, through the
 * fields of the concrete Engine: registry records, failure list, acceptance hook and cached
 * parameter set parsers. The fixture tests share one class under three alias names, so they start
 * alike: SetUp takes an engine and TearDown gives back engine and kernel. Inside a test the
 * statements build on each other, as a noted decoder failure or a loaded hook decides what later
 * calls answer. The hash table and format comparison tests need no engine. Tests on real stream
 * configurations are built when a fixture folder is defined, and turn encoder output into
 * configuration records first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/ParameterSetParser.h"
#include "mediaengine/engine/RecordHashTable.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

// Each test gets a fresh engine (and the kernel it creates) and drops both.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A kernel left by an earlier test would carry its state into this one, so its absence is
        // a precondition and not just a check.
        ASSERT_EQ(GetKernel(), nullptr);
        engine = Engine::Get();
        // The same object by its concrete type. The tests read and set fields through it that
        // IEngine does not offer.
        impl = static_cast<Engine*>(engine);
    }
    void TearDown() override {
        // The engine is dropped before the kernel it created. A test that releases the engine
        // itself must store a new one in this field before it ends, or this call would use a dead
        // pointer.
        engine->Release();
        Kernel::Release();
    }
    IEngine* engine = nullptr;
    Engine* impl = nullptr;
};

// Counts its releases in an int of the caller and can also write to a shared log. It does not
// delete itself at zero, so tests can keep it on the stack and still read the counter after the
// last release.
struct CountedObject : MediaRefCounted {
    int32_t refs = 1;
    int* releases;
    std::vector<std::string>* log = nullptr;
    explicit CountedObject(int* r) : releases(r) {}
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override {
        ++*releases;
        if (log) log->push_back("object");
        return --refs;
    }
};

}  // namespace

using EngineRegistry = EngineFixture;
using EngineBuffers = EngineFixture;
using DecoderMemory = EngineFixture;

TEST_F(EngineRegistry, SingletonUseCountAndSettings) {
    EXPECT_NE(GetKernel(), nullptr);
    // A second Get adds a use of the same object, and the Release below takes back just that use,
    // so the engine stays valid for the lines that follow.
    IEngine* again = Engine::Get();
    EXPECT_EQ(again, engine);
    again->Release();
    ASSERT_NE(engine->GetSettings(), nullptr);
    EXPECT_EQ(engine->GetSettings()->value2, 30000);
    EXPECT_EQ(engine->GetSettings()->holdOption, 1);
    // Written through the returned pointer and read back by a new call, which shows that callers
    // get the engine's live settings and not a copy.
    engine->GetSettings()->forceOMXAL = true;
    EXPECT_TRUE(engine->GetSettings()->forceOMXAL);
    engine->SetName(UTF8String("media"));
    EXPECT_EQ(engine->GetName().CompareCString("media"), 0);
    int ctx = 0;
    EXPECT_TRUE(engine->SetPlatformContext(&ctx));
    EXPECT_EQ(engine->GetPlatformContext(), &ctx);
    // This drops the last use, so the settings changed above go with the engine. The impl pointer
    // is not renewed with the next Get and must not be used in the rest of this test.
    engine->Release();
    engine = Engine::Get();  // a fresh engine has default settings
    EXPECT_FALSE(engine->GetSettings()->forceOMXAL);
    EXPECT_STREQ(EngineStatusName(2), "EOF");
    EXPECT_STREQ(EngineStatusName(27), "COMPONENT_CREATION_FAILURE");
    // The name table ends at 27. A code beyond it gives a null pointer, so callers cannot print
    // the result unchecked.
    EXPECT_EQ(EngineStatusName(28), nullptr);
}

namespace {

// A presenter whose state the test can switch. PresenterActivity is a second base beside
// EngineComponent, so a pointer to one base is not a pointer to the other without a cast.
struct FakePresenter : EngineComponent, PresenterActivity {
    bool active = false;
    bool IsActive() override { return active; }
};

}  // namespace

TEST_F(EngineRegistry, ComponentsAreRegisteredLookedUpAndDestroyed) {
    // Types that cannot be created give null and must leave no half-made record behind, which the
    // count below confirms.
    for (int32_t t : {3, 35, 44, 1000, -1}) EXPECT_EQ(engine->CreateComponent(t), nullptr);
    EXPECT_EQ(impl->registry->records.count, 0u);

    EngineComponent* a = engine->CreateComponent(kAVCParameterSetParser);
    EngineComponent* b = engine->CreateComponent(kAVCParameterSetParser);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->engine, engine);
    EXPECT_EQ(a->type, kAVCParameterSetParser);
    ASSERT_EQ(impl->registry->records.count, 2u);
    int32_t size = impl->registry->records.data[0].size;
    // Makes sure that the address 24 bytes into the object, used below, still lies inside it.
    ASSERT_GE(size, 24);
    // The flag starts with the opposite of the expected answer, so that a lookup which leaves it
    // alone would fail the check.
    bool external = true;
    auto* base = reinterpret_cast<const uint8_t*>(a);
    // An owned component is found from an address inside it, not just from its start.
    EXPECT_EQ(Engine::LookupComponentType(impl->registry, base + 24, external), kAVCParameterSetParser);
    EXPECT_FALSE(external);
    // With b gone, its record cannot answer for the addresses just behind a that are tried next.
    engine->DestroyComponent(b);
    ASSERT_EQ(impl->registry->records.count, 1u);
    external = false;
    // The range of an owned component includes its end: start + size still matches and start +
    // size + 1 does not. The addresses are compared and not read.
    EXPECT_EQ(Engine::LookupComponentType(impl->registry, base + size, external), kAVCParameterSetParser);
    EXPECT_EQ(Engine::LookupComponentType(impl->registry, base + size + 1, external), kUnknownComponent);
    EXPECT_EQ(impl->registry->records.data[0].object, a);
    engine->DestroyComponent(nullptr);
    EXPECT_EQ(impl->registry->records.count, 1u);

    EngineComponent outside;
    EXPECT_FALSE(engine->RegisterExternalComponent(kHTTPLoader, &outside));
    EXPECT_TRUE(engine->RegisterExternalComponent(kLocalFileLoader, &outside));
    // Index 1, directly behind a, also shows that the refused registration as kHTTPLoader added no
    // record.
    const ComponentRecord& rec = impl->registry->records.data[1];
    EXPECT_FALSE(rec.owned);
    // The engine did not create this object and keeps no extent for it. With size 0 just the exact
    // address matches, so one byte further on is unknown.
    EXPECT_EQ(rec.size, 0);
    external = false;
    EXPECT_EQ(Engine::LookupComponentType(impl->registry, &outside, external), kLocalFileLoader);
    EXPECT_TRUE(external);
    external = true;
    EXPECT_EQ(Engine::LookupComponentType(impl->registry, reinterpret_cast<uint8_t*>(&outside) + 1, external),
              kUnknownComponent);
    EXPECT_TRUE(external);
    EXPECT_TRUE(engine->UnregisterComponent(&outside));
    // The record is already gone, so a second removal reports false.
    EXPECT_FALSE(engine->UnregisterComponent(&outside));

    FakePresenter p1, p2;
    engine->RegisterComponent(kPresenter, &p1);
    engine->RegisterComponent(kPresenter, &p2);
    EXPECT_FALSE(engine->IsAnyPresenterActive());
    // Activating the second of the two shows that the search goes on past an inactive presenter.
    p2.active = true;
    EXPECT_TRUE(engine->IsAnyPresenterActive());
    // The presenters live on the stack and the registry holds their addresses, so they must be
    // taken out before this scope ends.
    engine->UnregisterComponent(&p1);
    engine->UnregisterComponent(&p2);
    engine->DestroyComponent(a);
    EXPECT_EQ(impl->registry->records.count, 0u);
}

TEST_F(EngineBuffers, PooledBuffersAreRecycled) {
    MediaBufferPool* pool = engine->GetBufferPool();
    MediaBuffer* first = AllocateMediaBuffer(pool, kPooledBufferSize);
    EXPECT_EQ(first->capacity, kPooledBufferSize);
    first->Release();
    MediaBuffer* second = AllocateMediaBuffer(pool, kPooledBufferSize);
    // The same address comes back, so the released buffer was kept and reused. Its count must
    // start at 1 again, or the next Release would not recycle it.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->refCount, 1);
    // One byte less or more than the pooled size bypasses the pool. Such a buffer has no pool to
    // return to, so releasing both leaves the free count at 0.
    MediaBuffer* odd1 = AllocateMediaBuffer(pool, kPooledBufferSize - 1);
    MediaBuffer* odd2 = AllocateMediaBuffer(pool, kPooledBufferSize + 1);
    EXPECT_EQ(odd1->pool, nullptr);
    EXPECT_EQ(odd2->length, kPooledBufferSize + 1);
    odd1->Release();
    odd2->Release();
    EXPECT_EQ(pool->FreeCount(), 0u);
    // A request for no bytes still gives a buffer object, which has to be released like the
    // others, but with null data.
    MediaBuffer* empty = AllocateMediaBuffer(pool, 0);
    EXPECT_EQ(empty->data, nullptr);
    empty->Release();

    // A pooled buffer that lent its data gives the owner back on recycling.
    int releases = 0;
    CountedObject owner(&releases);
    // Recycling a buffer with an owner clears its data pointer without freeing the block, as the
    // data counts as the owner's. The test keeps the address here to free the block itself further
    // down.
    uint8_t* ownBlock = second->data;
    second->owner = &owner;
    second->Release();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(second->data, nullptr);
    // The buffer went back to the pool even though it lost its data, so the next allocation has to
    // cope with an entry that has none.
    EXPECT_EQ(pool->FreeCount(), 1u);
    MediaBuffer* third = AllocateMediaBuffer(pool, kPooledBufferSize);
    EXPECT_NE(third->data, nullptr) << "a buffer without data is not handed out";
    third->Release();
    free(ownBlock);

    // A pooled buffer still out when the engine goes away is freed on release.
    MediaBuffer* late = AllocateMediaBuffer(pool, kPooledBufferSize);
    engine->Release();
    late->Release();
    // TearDown releases the engine once more, so it needs a live one here.
    engine = Engine::Get();
}

TEST_F(EngineBuffers, SamplesReleaseWhatTheyHold) {
    MediaBufferPool* pool = engine->GetBufferPool();
    const uint8_t payload[] = {1, 2, 3, 4};
    MediaSample* s = CreateMediaSample(pool, kMediaVideo, kSampleKeyFrame, 40, payload, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(memcmp(s->data, payload, 4), 0);
    EXPECT_EQ(s->ranges.capacity, 8u);
    // Handed over to the sample: the test keeps no pointer to these bytes and does not free them.
    s->ivBytes = static_cast<uint8_t*>(malloc(16));
    int keyReleases = 0;
    CountedObject key(&keyReleases);
    s->keyObject = &key;
    // Two references now. The first Release returns the 1 that is left and must not touch the key,
    // the second one ends the sample and releases the key once.
    s->AddRef();
    EXPECT_EQ(s->Release(), 1);
    EXPECT_EQ(keyReleases, 0);
    s->Release();
    EXPECT_EQ(keyReleases, 1);
    // A negative size is refused with null, where a size of 0 is a valid request for the buffers
    // above.
    EXPECT_EQ(CreateMediaSample(pool, kMediaVideo, kSampleKeyFrame, 0, nullptr, -1), nullptr);

    // Type 25: the metadata object behind the buffer's data word goes first.
    int objectReleases = 0;
    // Both objects write to one log, because separate counters would show that each was released
    // but not in which order.
    std::vector<std::string> log;
    CountedObject meta(&objectReleases);
    meta.log = &log;
    struct LoggingBuffer : MediaBuffer {
        std::vector<std::string>* log;
        int32_t Release() override {
            log->push_back("buffer");
            return MediaBuffer::Release();
        }
    };
    auto* buf = new LoggingBuffer;
    buf->log = &log;
    // The cast to MediaRefCounted comes before the reinterpret_cast, so that the stored address is
    // that of the base through which the object is released again.
    buf->data = reinterpret_cast<uint8_t*>(static_cast<MediaRefCounted*>(&meta));
    auto* m = new MediaSample;
    m->kind = kMediaData;
    m->sampleType = kSampleMetadataObject;
    m->buffer = buf;
    m->Release();
    // The buffer's data word holds the object's address. Were the buffer released first, that
    // address could be lost before the object is let go.
    EXPECT_EQ(log, (std::vector<std::string>{"object", "buffer"}));
}

TEST(RecordTable, ProbingGrowthAndEnumeration) {
    // Each byte is shifted left by its position and added: 97 + (98 << 1) + (99 << 2) = 97 + 196 +
    // 396 = 689.
    EXPECT_EQ(StringSumHash(reinterpret_cast<const uint8_t*>("abc"), 3), 689u);
    std::string s25(25, 'a');
    // The shift is the position modulo 24, so the 25th byte, at position 24, is added unshifted
    // again. A different last letter makes a wrong wrap visible.
    s25[24] = 'b';
    uint32_t expected = 0;
    for (int i = 0; i < 24; ++i) expected += static_cast<uint32_t>('a') << (i % 24);
    expected += 'b';
    EXPECT_EQ(StringSumHash(UTF8String(s25.c_str())), expected);
    EXPECT_EQ(StringSumHash(UTF8String("")), 0u);

    struct Rec {
        uint32_t key;
        uint32_t value;
    };
    RecordHashTable t;
    // The first argument is a power of two: 5 gives 2^5 = 32 records, and the 0 used further down
    // gives a single one.
    t.Init(5, sizeof(Rec));
    EXPECT_EQ(t.capacity, 32u);
    EXPECT_EQ(t.GetNth(0), nullptr);
    // FindFreeSlot just provides the place. The caller copies the record in and raises the count,
    // and must not keep the pointer across an insertion that grows the table.
    auto put = [&](uint32_t key, uint32_t value) {
        uint8_t* slot = t.FindFreeSlot(key);
        Rec r{key, value};
        memcpy(slot, &r, sizeof r);
        ++t.count;
        return slot;
    };
    uint8_t* r5 = put(5, 1);
    // 37 modulo 32 is 5, which key 5 already holds, so the record moves on to slot 6. Find has to
    // take the same steps to reach it.
    uint8_t* r37 = put(37, 2);
    EXPECT_EQ(r5, t.storage + 5 * sizeof(Rec));
    EXPECT_EQ(r37, t.storage + 6 * sizeof(Rec));
    EXPECT_EQ(t.Find(37), r37);
    uint8_t* last = put(31, 3);
    EXPECT_EQ(last, t.storage + 31 * sizeof(Rec));
    // 63 modulo 32 is 31, taken by key 31, and the slot after the last one is slot 0.
    EXPECT_EQ(put(63, 4), t.storage);  // wraps to record 0
    EXPECT_EQ(t.GetNth(0), t.storage);  // storage order, not insertion order
    // Four records are in, so keys 100 to 127 fill the other 28 slots. A full table keeps its size
    // until one more slot is asked for.
    for (uint32_t k = 100; t.count < 32; ++k) put(k, k);
    EXPECT_EQ(t.capacity, 32u);
    put(1000, 5);  // the 33rd record grows the table first
    EXPECT_EQ(t.capacity, 64u);
    EXPECT_EQ(t.count, 33u);
    // Growing changes the home slots, for example 37 from 5 to 37 with 64 records, so the old keys
    // must have been placed anew to be found.
    for (uint32_t key : {5u, 37u, 31u, 63u, 1000u}) EXPECT_NE(t.Find(key), nullptr) << key;
    EXPECT_EQ(t.Find(999), nullptr);
    t.Destroy();

    // A caller that never counts still grows when the table is full.
    RecordHashTable one;
    one.Init(0, sizeof(Rec));
    Rec r{7, 1};
    // The count stays 0 on purpose: the need to grow has to be seen from the occupied slot and not
    // from the count.
    memcpy(one.FindFreeSlot(7), &r, sizeof r);
    uint8_t* slot = one.FindFreeSlot(9);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(one.capacity, 2u);
    one.Destroy();
}

namespace {

#ifdef KESTREL_MEDIA_FIXTURE_DIR
// NAL units of an Annex B stream.
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& d) {
    std::vector<std::vector<uint8_t>> nals;
    std::vector<size_t> starts;
    // The bound keeps the three bytes read inside the data, and data shorter than three bytes
    // yields no units.
    for (size_t i = 0; i + 3 <= d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next start code begins, or with the data. Zeros before that end
        // are cut, as they belong to a four-byte start code or to padding: in 67 64 00 00 00 01 68
        // the first unit is 67 64.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : d.size();
        while (end > starts[k] && d[end - 1] == 0) --end;
        nals.emplace_back(d.begin() + static_cast<long>(starts[k]), d.begin() + static_cast<long>(end));
    }
    return nals;
}

// Big-endian, as the configuration records need it. Bits above the low 16 are lost, so a parameter
// set must stay below 65536 bytes.
void Put16(std::vector<uint8_t>& out, size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// An AVCDecoderConfigurationRecord or HEVCDecoderConfigurationRecord built
// from an encoder's parameter sets.
std::vector<uint8_t> ConfigurationRecord(const std::string& file, bool hevc) {
    std::vector<uint8_t> out;
    auto nals = SplitAnnexB(ReadFile(std::string(KESTREL_MEDIA_FIXTURE_DIR) + "/" + file));
    // HEVC keeps the type in the six bits above the lowest one of the first byte (0x40 gives 32),
    // H.264 in the low five bits (0x67 gives 7).
    auto typeOf = [hevc](const std::vector<uint8_t>& n) { return hevc ? (n[0] >> 1) & 0x3F : n[0] & 0x1F; };
    auto find = [&](int type) {
        for (auto& n : nals)
            if (!n.empty() && typeOf(n) == type) return n;
        return std::vector<uint8_t>();
    };
    if (!hevc) {
        auto sps = find(7), pps = find(8);
        // Bytes 1 to 3 of the SPS (profile, compatibility, level) are copied into the head, so it
        // needs at least four. An empty result tells ConfigSample that the file is unusable.
        if (sps.size() < 4 || pps.empty()) return out;
        // Version 1, the three SPS bytes, then 0xFF for four-byte unit lengths and 0xE1 for one
        // SPS.
        out = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
        Put16(out, sps.size());
        out.insert(out.end(), sps.begin(), sps.end());
        out.push_back(1);
        Put16(out, pps.size());
        out.insert(out.end(), pps.begin(), pps.end());
        return out;
    }
    // The fixed head has 23 bytes. Apart from the version and the number of arrays it stays zero,
    // so the picture size has to come from the parameter sets.
    out.assign(23, 0);
    out[0] = 1;
    out[22] = 3;
    for (int type : {32, 33, 34}) {
        auto n = find(type);
        if (n.empty()) return {};
        // Each array holds one unit and is marked complete by the top bit: 0xA0 for the VPS, 0xA1
        // for the SPS, 0xA2 for the PPS.
        out.push_back(static_cast<uint8_t>(0x80 | type));
        Put16(out, 1);
        Put16(out, n.size());
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

MediaSample* ConfigSample(IEngine* engine, const std::string& file, bool hevc) {
    auto rec = ConfigurationRecord(file, hevc);
    if (rec.empty()) return nullptr;
    MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaVideo, hevc ? kSampleHEVCConfig : kSampleAVCConfig,
                                       0, rec.data(), static_cast<int32_t>(rec.size()));
    // The same codec numbers that NoteDecoderFailure takes last, 7 for H.264 and 8 for HEVC, so
    // that refusals apply to one codec.
    s->videoCodec = hevc ? 8 : 7;
    return s;
}

#endif  // KESTREL_MEDIA_FIXTURE_DIR

// The acceptance hook is a plain function without a context argument, so its count has to be
// global. Tests set it to 0 before they rely on it.
int gAcceptCalls = 0;
bool CountingAccept(MediaSample*) {
    ++gAcceptCalls;
    return true;
}
// The result depends on all five arguments: 1 to 5 give 15, and a dropped one would show.
uintptr_t SumHook(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) { return a + b + c + d + e; }

struct FakeDecoder : VideoDecoderHooks {
    AcceptanceHook GetAcceptanceHook() override { return CountingAccept; }
    DecoderHook GetDecoderHook() override { return SumHook; }
};

}  // namespace

TEST(DecoderFormats, CompareFormats) {
    FormatLimit hd{1280, 720, 100, 31, 7};
    // The results: 3 for equal, 1 when the first format demands more, 2 when it demands less, 0
    // when they cannot be ranked, as with another codec or a larger picture of a lower profile.
    EXPECT_EQ(CompareFormats(hd, hd), 3);
    EXPECT_EQ(CompareFormats({1920, 1080, 100, 40, 7}, hd), 1);
    EXPECT_EQ(CompareFormats({1280, 720, 100, 30, 7}, hd), 2);
    EXPECT_EQ(CompareFormats({1920, 1080, 77, 40, 7}, hd), 0);
    EXPECT_EQ(CompareFormats({1280, 720, 100, 31, 8}, hd), 0);
    // High 4:4:4 Predictive (244) is more demanding than High, not less than Baseline.
    EXPECT_EQ(CompareFormats({1280, 720, 244, 31, 7}, hd), 1);
    EXPECT_EQ(CompareFormats({1280, 720, 66, 31, 7}, {1280, 720, 244, 31, 7}), 2);
}

TEST_F(DecoderMemory, FailuresBecomePermanentAndRefuseDemandingFormats) {
    engine->NoteDecoderFailure(1280, 720, 100, 31, 7);
    EXPECT_EQ(impl->failureList.count, 0u) << "one failure refuses nothing";
    // A repeat counts up to 20000 ms after the first (the times kept seconds away from that
    // bound: a loaded machine may stall between setting one and the engine's reading).
    impl->lastFailureTimeMs = GetKernel()->GetMonotonicTime() / 1000000 - 25000;
    // 25 seconds after the last one this failure is too late to be a repeat and counts as a first
    // one again.
    engine->NoteDecoderFailure(1280, 720, 100, 31, 7);
    EXPECT_EQ(impl->failureList.count, 0u);
    impl->lastFailureTimeMs = GetKernel()->GetMonotonicTime() / 1000000 - 15000;
    engine->NoteDecoderFailure(1280, 720, 100, 31, 7);
    ASSERT_EQ(impl->failureList.count, 1u);
    // Once the failure is permanent, the remembered one is reset to a width no real stream has, so
    // the next failure starts a new pair.
    EXPECT_EQ(impl->lastFailure.width, 2147483647);

    // A more demanding permanent failure is already covered.
    engine->NoteDecoderFailure(3840, 2160, 100, 51, 7);
    engine->NoteDecoderFailure(3840, 2160, 100, 51, 7);
    EXPECT_EQ(impl->failureList.count, 1u);
    // A less demanding one replaces the entry.
    engine->NoteDecoderFailure(640, 360, 100, 30, 7);
    engine->NoteDecoderFailure(640, 360, 100, 30, 7);
    // The smaller format refuses whatever the old entry did and more, so one entry for this codec
    // is enough.
    ASSERT_EQ(impl->failureList.count, 1u);
    EXPECT_EQ(impl->failureList.data[0].width, 640);
    // Another codec is unrelated.
    engine->NoteDecoderFailure(640, 360, 0, 0, 8);
    engine->NoteDecoderFailure(640, 360, 0, 0, 8);
    EXPECT_EQ(impl->failureList.count, 2u);

    EXPECT_FALSE(engine->ProbeDecoder(false));
    EXPECT_FALSE(engine->ProbeDecoder(true));
    // With no hook loaded the call gives 0 instead of failing.
    EXPECT_EQ(engine->InvokeDecoderHook(1, 2, 3, 4, 5), 0u);
    FakeDecoder decoder;
    engine->LoadDecoderHooks(&decoder);
    EXPECT_EQ(engine->InvokeDecoderHook(1, 2, 3, 4, 5), 15u);
    // Without a decoder the factory's first video decoder (the software H.264 one) is made for
    // its hooks, which take everything.
    engine->LoadDecoderHooks(nullptr);
    EXPECT_EQ(engine->InvokeDecoderHook(1, 2, 3, 4, 5), 1u);
    const AcceptanceHook accept = impl->acceptHook.load();
    ASSERT_NE(accept, nullptr);
    EXPECT_NE(accept, &CountingAccept);
    gAcceptCalls = 0;
    // A null sample is accepted, so this hook decides without looking at the sample. The counter
    // shows that the fake's hook is no longer the one in use.
    EXPECT_TRUE(accept(nullptr));
    EXPECT_EQ(gAcceptCalls, 0);
}

TEST_F(DecoderMemory, ChecksRealConfigurationsAgainstRefusedFormats) {
#ifndef KESTREL_MEDIA_FIXTURE_DIR
    GTEST_SKIP() << "ffmpeg was not available to make the fixtures";
#else
    MediaSample* hd31 = ConfigSample(engine, "avc_1280x720_high_31.h264", false);
    MediaSample* hd30 = ConfigSample(engine, "avc_1280x720_high_30.h264", false);
    MediaSample* main31 = ConfigSample(engine, "avc_1280x720_main_31.h264", false);
    MediaSample* fhd40 = ConfigSample(engine, "avc_1920x1080_high_40.h264", false);
    MediaSample* hevc = ConfigSample(engine, "hevc_1280x720.hevc", true);
    // ConfigSample gives null for a missing or incomplete fixture, which would otherwise be
    // dereferenced below.
    ASSERT_TRUE(hd31 && hd30 && main31 && fhd40 && hevc);

    FakeDecoder decoder;
    engine->LoadDecoderHooks(&decoder);
    gAcceptCalls = 0;
    EXPECT_TRUE(engine->CheckDecoderSupport(hd31));
    ASSERT_NE(impl->avcParser, nullptr);
    EXPECT_EQ(impl->avcParser->width, 1280);
    EXPECT_EQ(impl->avcParser->height, 720);
    EXPECT_EQ(impl->avcParser->profileIdc, 100);
    EXPECT_EQ(impl->avcParser->levelIdc, 31);
    EXPECT_TRUE(engine->CheckDecoderSupport(hd31));
    EXPECT_EQ(gAcceptCalls, 1) << "the same configuration is answered from memory";

    engine->NoteDecoderFailure(1280, 720, 100, 31, 7);
    engine->NoteDecoderFailure(1280, 720, 100, 31, 7);
    // 1920x1080 at level 4.0 demands more than the refused 1280x720 High at 3.1. The next two pass
    // because one has a lower level and the other a lower profile, and the equal format is
    // refused.
    EXPECT_FALSE(engine->CheckDecoderSupport(fhd40));
    EXPECT_EQ(impl->avcParser->height, 1080);
    EXPECT_TRUE(engine->CheckDecoderSupport(hd30));
    EXPECT_TRUE(engine->CheckDecoderSupport(main31));
    EXPECT_FALSE(engine->CheckDecoderSupport(hd31));
    EXPECT_TRUE(engine->CheckDecoderSupport(hevc)) << "an H.264 failure never refuses HEVC";
    // Checking an HEVC configuration drops the H.264 parser, so pointers into it do not outlast a
    // change of codec.
    EXPECT_EQ(impl->avcParser, nullptr);
    ASSERT_NE(impl->hevcParser, nullptr);
    EXPECT_EQ(impl->hevcParser->width, 1280);
    EXPECT_EQ(impl->hevcParser->height, 720);
    engine->NoteDecoderFailure(1280, 720, 0, 0, 8);
    engine->NoteDecoderFailure(1280, 720, 0, 0, 8);
    // Profile and level 0 in the entry make every HEVC stream of at least this size as demanding.
    // The new refusal has to win over the remembered acceptance of this very configuration.
    EXPECT_FALSE(engine->CheckDecoderSupport(hevc)) << "the same configuration, now refused";
    // A stream of the most demanding profile that fails refuses no plainer one of its size.
    engine->NoteDecoderFailure(1280, 720, 244, 31, 7);
    engine->NoteDecoderFailure(1280, 720, 244, 31, 7);
    // Profile 244 ranks above the refused High, so the existing entry already covers it and Main
    // stays below the limit.
    EXPECT_TRUE(engine->CheckDecoderSupport(main31));

    // Malformed configurations are read as nothing, never past their end.
    const uint8_t truncated[] = {1, 100, 0, 31, 0xFF, 0xE1, 0x40, 0x00, 0x67, 0x64};
    // The record announces an SPS of 0x4000 = 16384 bytes and holds two. The answer is not
    // checked, just that the call returns.
    MediaSample* bad = CreateMediaSample(engine->GetBufferPool(), kMediaVideo, kSampleAVCConfig, 0, truncated,
                                         sizeof truncated);
    bad->videoCodec = 7;
    engine->CheckDecoderSupport(bad);
    for (MediaSample* s : {hd31, hd30, main31, fhd40, hevc, bad}) s->Release();
#endif
}
