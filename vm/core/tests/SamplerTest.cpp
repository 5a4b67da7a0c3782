/*
 * Tests the sampling profiler: its registration as the collector's memory observer, its buffer of
 * records and the call stack it copies into them. A tick only sets takeSampleFlag; the sample is
 * written later, when the running code checks the flag, for instance at an allocation. Most tests
 * raise the flag by hand and move a fake clock, so the counts and times are exact. Records are
 * read back through samples(), while entries made on the C++ stack link themselves to
 * core->callStack for as long as they live. A sampler goes through creation, initSampling() and
 * startSampling() in that order.
 */
#include "vm/core/Sampler.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gc/tests/GCTestSupport.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/SampleTimer.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

// An observer that ignores every event, for tests concerned with who holds the slot.
struct Quiet : MemoryObserver {
    int kind() override { return 2; }
    void onAllocation(const void*, size_t) override {}
    void onDeallocation(const void*, size_t) override {}
    void onNewObject(const void*, uintptr_t) override {}
    void onTableResized(const void*) override {}
    void onTableAttached(const void*, const void*) override {}
    void onCategorizedAllocation(const void*, const char*, size_t) override {}
};

// Supplies a sampler under full control, plus helpers that decode its buffer into plain records.
class SamplerTest : public VMTest {
protected:
    // A sampler on the test's clock, without a tick thread: ticks are raised by hand.
    Sampler* makeSampler(uint32_t bufferBytes = 1u << 20) {
        Sampler* s = core->sampler = core->createSampler();
        // The clock, the tick thread and the buffer size are set before initSampling(), because
        // that call may start sampling itself if so configured.
        s->setClock([](void* self) { return static_cast<SamplerTest*>(self)->readClock(); }, this);
        s->setTickThreadEnabled(false);
        s->setLargestBufferSize(bufferBytes);
        s->initSampling();
        return s;
    }
    uint64_t readClock() { return micros; }
    // readSample() moves p on to the next record. The records vary in length with the depth of
    // their stacks, so they have to be read in order from the start.
    std::vector<Sampler::Sample> samples() {
        std::vector<Sampler::Sample> out;
        uint32_t count = 0;
        const uint8_t* p = core->sampler->getSamples(count);
        for (uint32_t i = 0; i < count; i++) {
            Sampler::Sample s;
            core->sampler->readSample(p, s);
            out.push_back(s);
        }
        return out;
    }
    std::vector<Sampler::Sample> ofKind(uint32_t kind) {
        std::vector<Sampler::Sample> out;
        for (const Sampler::Sample& s : samples())
            if (s.kind == kind) out.push_back(s);
        return out;
    }
    // Returns null for a name that isn't registered. For one that is, the call takes a pending
    // sample, so calling this with the flag raised changes the sampler's state.
    String* frameName(const char* name) { return core->sampler->lookupPseudoFrameName(name); }

    // Microseconds, starting far from zero since a last check of 0 means that there has been none.
    // The start is a whole number of milliseconds, which keeps the expected times simple.
    uint64_t micros = 7'000'000'000;
};

// A core whose collector always finds a tick pending when it checks.
struct TickingCore : TestCore {
    using TestCore::TestCore;
    // Raises the flag just before the base class looks at it, so that each check of the collector
    // finds a tick without any waiting.
    void takePendingSample() override {
        if (sampler) sampler->takeSampleFlag = 1;
        AvmCore::takePendingSample();
    }
};

// The first observer attached keeps the slot and later ones are ignored. Attaching null empties
// it, after which b can enter.
TEST_F(SamplerTest, AttachKeepsTheFirstObserver) {
    Quiet a, b;
    MemoryObserver::attach(nullptr);  // empty slot: nothing changes
    EXPECT_EQ(MemoryObserver::current(), nullptr);
    MemoryObserver::attach(&a);
    MemoryObserver::attach(&b);
    EXPECT_EQ(MemoryObserver::current(), &a);
    MemoryObserver::attach(nullptr);
    MemoryObserver::attach(&b);
    EXPECT_EQ(MemoryObserver::current(), &b);
    MemoryObserver::attach(nullptr);

    // A thread outside every entry frame has no collector to attach to.
    MemoryObserver* seen = &b;
    // seen starts as &b, so the null afterwards shows that the thread read an empty slot, even
    // right after its own attach().
    std::thread([&] {
        MemoryObserver::attach(&a);
        seen = MemoryObserver::current();
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(MemoryObserver::current(), nullptr);
}

TEST_F(SamplerTest, NewSamplerRegistersWhenTheSlotIsEmpty) {
    // This sampler isn't stored in core->sampler, so the test deletes it itself. Creation alone
    // registers and enables it; pseudo frame names come with initSampling().
    Sampler* s = core->createSampler();
    EXPECT_EQ(MemoryObserver::current(), static_cast<MemoryObserver*>(s));
    EXPECT_EQ(MemoryObserver::current()->kind(), 1);
    EXPECT_EQ(s->getNextObjectId(), 1u);
    EXPECT_EQ(s->getSampleCount(), 0u);
    EXPECT_FALSE(s->isSampling());
    EXPECT_TRUE(s->isEnabled());
    EXPECT_EQ(s->liveObjectCount(), 0u);
    EXPECT_EQ(s->pseudoFrameNameCount(), 0u);
    delete s;
    EXPECT_EQ(MemoryObserver::current(), nullptr);
}

TEST_F(SamplerTest, SamplerLeavesAnEarlierObserverInPlace) {
    Quiet telemetry;
    MemoryObserver::attach(&telemetry);
    core->sampler = core->createSampler();  // complete, but not registered
    EXPECT_EQ(MemoryObserver::current(), &telemetry);
    // A sampler that isn't the registered observer must leave the slot alone when it is destroyed.
    // The pointer is cleared next so that the core doesn't keep a deleted sampler.
    delete core->sampler;
    core->sampler = nullptr;
    EXPECT_EQ(MemoryObserver::current(), &telemetry);
    MemoryObserver::attach(nullptr);
}

TEST_F(SamplerTest, CoreTeardownDetachesItsSamplerAndUnwindsItsCallStack) {
    Sampler* s = makeSampler();
    s->startSampling();
    EXPECT_EQ(MemoryObserver::current(), static_cast<MemoryObserver*>(s));
    EXPECT_EQ(gc->getSamplingCore(), static_cast<GCAttachedCore*>(core));
    CallStackEntry outer(core, frameName("[verify]"));
    CallStackEntry inner(core, frameName("XML"));
    // The two entries outlive the core, as their destructors run at the end of this test. The
    // teardown has to unlink them, or they would then reach into a deleted core.
    delete core;
    core = nullptr;
    EXPECT_EQ(MemoryObserver::current(), nullptr);
    EXPECT_EQ(gc->getSamplingCore(), nullptr);
    EXPECT_FALSE(inner.isLinked());
    EXPECT_FALSE(outer.isLinked());
}

TEST_F(SamplerTest, PseudoFrameNamesAreRegisteredOnceAndFoundWithoutAllocating) {
    Sampler* s = makeSampler();
    EXPECT_EQ(s->pseudoFrameNameCount(), 10u);
    // Initialisation registers ten names, "[mark]" among them. Of the three calls here just the
    // first "[swf]" is new, which makes eleven.
    s->addPseudoFrameName("[swf]");
    s->addPseudoFrameName("[swf]");
    s->addPseudoFrameName("[mark]");
    EXPECT_EQ(s->pseudoFrameNameCount(), 11u);
    EXPECT_EQ(frameName("[swf]"), core->findInternedStringUTF8("[swf]"));
    EXPECT_TRUE(frameName("[activation-object]")->equalsLatin1("[activation-object]"));

    s->startSampling();
    CallStackEntry entry(core, frameName("[swf]"));
    // Neither a name never seen nor an interned string that was never registered
    // is a pseudo frame; looking them up takes no sample.
    s->takeSampleFlag = 1;
    // An unknown name must not be interned by asking for it: the bytes in use stay the same and
    // the pending tick is left for a real frame.
    const uint64_t allocated = gc->getBytesInUse();
    EXPECT_EQ(frameName("[nowhere]"), nullptr);
    EXPECT_EQ(frameName("length"), nullptr);
    EXPECT_EQ(gc->getBytesInUse(), allocated);
    EXPECT_EQ(s->getSampleCount(), 0u);
    EXPECT_EQ(s->takeSampleFlag.load(), 1);
    // A registered name takes the pending sample first.
    EXPECT_EQ(frameName("[io]"), nullptr);
    s->addPseudoFrameName("[io]");
    s->clearSamples();
    s->takeSampleFlag = 1;
    EXPECT_NE(frameName("[io]"), nullptr);
    EXPECT_EQ(s->getSampleCount(), 1u);
    EXPECT_EQ(ofKind(Sampler::kStackSample).size(), 1u);
    EXPECT_EQ(s->takeSampleFlag.load(), 0);
    // A name is found by its text, not by where the text lies: other text at the address of
    // one found before is looked up anew.
    char text[] = "[mark]";
    EXPECT_EQ(frameName(text), core->findInternedStringUTF8("[mark]"));
    // Copies six characters, leaving the terminator in place. The address is the same but the text
    // differs, so an answer remembered by address would be wrong.
    std::memcpy(text, "[reap]", 6);
    EXPECT_EQ(frameName(text), core->findInternedStringUTF8("[reap]"));
    std::memcpy(text, "[rxap]", 6);
    EXPECT_EQ(frameName(text), nullptr);

    // A disabled sampler registers no names at all, even when initialised.
    Sampler* off = new Sampler(core);
    off->configure(false, false);
    off->initSampling();
    EXPECT_EQ(off->pseudoFrameNameCount(), 0u);
    delete off;
}

TEST_F(SamplerTest, ConfigurationDecidesWhatInitialisationDoes) {
    struct Case {
        bool enabled, autoStart;
        uint32_t names;
        bool sampling;
    };
    // The number of names follows from enabled, and sampling after initialisation needs enabled
    // and autoStart together. Automatic start on a disabled sampler has no effect.
    for (const Case& c : {Case{true, false, 10, false}, Case{true, true, 10, true}, Case{false, true, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.autoStart);
        Sampler* s = core->createSampler();
        s->setTickThreadEnabled(false);
        s->configure(c.enabled, c.autoStart);
        s->initSampling();
        EXPECT_EQ(s->pseudoFrameNameCount(), c.names);
        EXPECT_EQ(s->isSampling(), c.sampling);
        // The buffer is allocated when sampling starts, not on initialisation, so an enabled but
        // idle sampler has none.
        EXPECT_EQ(s->getBufferSize(), c.sampling ? Sampler::kLargestBuffer : 0u);
        s->startSampling();  // disabled: nothing
        EXPECT_EQ(s->isSampling(), c.enabled);
        delete s;
    }
}

// A tick is answered late when the code was busy, so takeSample() writes one record for each whole
// millisecond since the last check, and at least one. After 5250 microseconds that is five
// records, and the last check advances by 5000, which leaves 250 to count towards the next one.
TEST_F(SamplerTest, PendingTicksBecomeOneStackSamplePerMillisecond) {
    struct Case {
        const char* what;
        bool tick;
        bool frame;
        uint64_t lastCheck;  // 0: never checked
        uint64_t busyMicros;
        uint32_t samples;
        uint64_t lastCheckAfter;  // relative to the start
    };
    const Case cases[] = {
        {"busy 5.25 ms", true, true, 1, 5250, 5, 5000},
        {"under 1 ms", true, true, 1, 400, 1, 0},
        {"never checked", true, true, 0, 5250, 1, 5000},
        {"no tick", false, true, 1, 5250, 0, 5000},
        {"empty call stack", true, false, 1, 5250, 0, 5000},
    };
    Sampler* s = makeSampler();
    s->startSampling();
    const uint64_t start = micros;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s->clearSamples();
        micros = start;
        // An entry without a name doesn't link itself, which leaves the call stack empty.
        CallStackEntry entry(core, c.frame ? frameName("[verify]") : nullptr);
        // The column is a switch here, not a time: 1 puts the last check at the start, 0 marks it
        // as missing. With none there is no interval to fill, so one record is written.
        s->lastCheckMicros = c.lastCheck ? start : 0;
        s->takeSampleFlag = c.tick ? 1 : 0;
        micros = start + c.busyMicros;
        s->takeSample();
        EXPECT_EQ(s->takeSampleFlag.load(), 0);
        EXPECT_EQ(s->lastCheckMicros, start + c.lastCheckAfter);
        std::vector<Sampler::Sample> all = samples();
        ASSERT_EQ(all.size(), c.samples);
        for (uint32_t i = 0; i < c.samples; i++) {
            EXPECT_EQ(all[i].kind, Sampler::kStackSample);
            // The records are spaced a millisecond apart and end at the present: with five, the
            // first lies 4000 microseconds back.
            EXPECT_EQ(all[i].micros, micros - (c.samples - 1 - i) * 1000);
            ASSERT_EQ(all[i].depth, 1u);
            EXPECT_EQ(all[i].stack[0].name, reinterpret_cast<uintptr_t>(frameName("[verify]")));
            EXPECT_EQ(all[i].stack[0].method, 0u);
        }
    }
}

TEST_F(SamplerTest, StackSamplesCopyEveryEntryInnermostFirst) {
    Sampler* s = makeSampler();
    s->startSampling();
    CallStackEntry a(core, frameName("[verify]"));
    CallStackEntry b(core, frameName("[newclass]"));
    b.line = 42;
    CallStackEntry native(core, frameName("Date"));
    // An identifier makes this a native frame. Its record then has 1 as the method and the
    // identifier in place of the name, so a reader has to look at the method word before treating
    // the name as a string.
    native.functionId = 0x1234;
    native.line = 7;
    s->takeSampleFlag = 1;
    s->takeSample();
    std::vector<Sampler::Sample> all = samples();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].depth, 3u);
    EXPECT_EQ(all[0].stack[0].method, 1u);  // a native frame: its identifier in the name word
    EXPECT_EQ(all[0].stack[0].name, 0x1234u);
    EXPECT_EQ(all[0].stack[0].line, 7);
    EXPECT_EQ(all[0].stack[1].name, reinterpret_cast<uintptr_t>(frameName("[newclass]")));
    EXPECT_EQ(all[0].stack[1].line, 42);
    EXPECT_EQ(all[0].stack[2].name, reinterpret_cast<uintptr_t>(frameName("[verify]")));
}

// New objects must be recorded once in both modes. When every allocation is sampled, an object is
// first seen as a raw block and its record is then converted, so it must not turn up a second time
// among the raw ones.
TEST_F(SamplerTest, EveryNewObjectGivesOneNewObjectRecord) {
    Sampler* s = makeSampler();
    s->startSampling();
    CallStackEntry entry(core, frameName("[verify]"));
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "every allocation" : "objects only");
        s->clearSamples();
        s->setSamplingAllAllocs(all);
        void* raw = gc->alloc(40, 0);
        String* text = core->newStringLatin1("sampled text");
        Namespace* ns = Namespace::create(gc.get(), text->toAtom(), text, Namespace::NS_Public, 0);
        std::vector<Sampler::Sample> objects = ofKind(Sampler::kNewObjectSample);
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(objects[0].address, text);
        EXPECT_EQ(objects[0].typeWord, Sampler::kStringTypeTag);
        // The size is known just when the allocation itself was recorded; otherwise the record has
        // 0.
        EXPECT_EQ(objects[0].size, 0u + (all ? gcSizeOf(text) : 0u));
        EXPECT_EQ(objects[1].address, ns);
        EXPECT_EQ(objects[1].typeWord, Sampler::kNamespaceTypeTag);
        EXPECT_EQ(objects[0].depth, 1u);
        EXPECT_NE(objects[0].id, objects[1].id);
        std::vector<Sampler::Sample> raws = ofKind(Sampler::kAllocationSample);
        if (!all) {
            EXPECT_TRUE(raws.empty());
        } else {
            // The raw block and the string's character buffer; the objects' own
            // allocation records became their new-object records.
            ASSERT_EQ(raws.size(), 2u);
            EXPECT_EQ(raws[0].address, raw);
            EXPECT_EQ(raws[0].typeWord, Sampler::kRawAllocationType);
            for (const Sampler::Sample& r : raws) {
                EXPECT_NE(r.address, text);
                EXPECT_NE(r.address, ns);
            }
        }
    }
}

TEST_F(SamplerTest, FreeingARecordedObjectZeroesItsAddressAndAddsADeletion) {
    Sampler* s = makeSampler();
    s->startSampling();
    String* gone = core->newStringLatin1("short lived");
    String* kept = core->newStringLatin1("kept across a clear");
    std::vector<Sampler::Sample> made = ofKind(Sampler::kNewObjectSample);
    ASSERT_EQ(made.size(), 2u);
    const uint64_t goneId = made[0].id, keptId = made[1].id;

    // An object the collector already finalized reads as gone.
    gcStateOf(gone) &= uint8_t(~kGCFinalizeBit);
    EXPECT_EQ(ofKind(Sampler::kNewObjectSample)[0].address, nullptr);
    gcStateOf(gone) |= kGCFinalizeBit;
    EXPECT_EQ(ofKind(Sampler::kNewObjectSample)[0].address, gone);

    const uint32_t size = gcSizeOf(gone);
    // The destructor is run by hand because the block is given back directly, without a collection
    // that would finalize it. free() then reports the release to the sampler.
    gone->~String();
    gc->free(gone);
    std::vector<Sampler::Sample> after = samples();
    ASSERT_EQ(after.size(), 3u);
    // The earlier record stays in its place with its address zeroed, so nobody follows a pointer
    // to freed memory. The deletion is tied to it by the id alone and has no stack.
    EXPECT_EQ(after[0].address, nullptr);
    EXPECT_EQ(after[1].address, kept);
    EXPECT_EQ(after[2].kind, Sampler::kDeletionSample);
    EXPECT_EQ(after[2].id, goneId);
    EXPECT_EQ(after[2].size, size);
    EXPECT_EQ(after[2].depth, 0u);

    // Cleared samples keep the ids: a later free is still reported.
    const uint64_t generation = s->getGeneration();
    // Clearing discards the records but not the table of live objects. The new generation tells a
    // reader that what was read before is out of date.
    s->clearSamples();
    EXPECT_EQ(s->getGeneration(), generation + 1);
    EXPECT_EQ(s->getSampleCount(), 0u);
    kept->~String();
    gc->free(kept);
    std::vector<Sampler::Sample> deleted = samples();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].kind, Sampler::kDeletionSample);
    EXPECT_EQ(deleted[0].id, keptId);
    EXPECT_EQ(s->liveObjectCount(), 0u);
}

// A block recorded while every allocation was, freed, then back at the same address as
// a new object once only objects are: the object gets a record and an id of its own, so
// that its release is still reported.
TEST_F(SamplerTest, AnObjectAtAFreedBlocksAddressGetsItsOwnRecord) {
    Sampler* s = makeSampler();
    s->startSampling();
    alignas(16) static uint8_t block[64];
    s->setSamplingAllAllocs(true);
    // The observer's calls are made by hand, as an allocator gives no promise to return the same
    // address again.
    s->onAllocation(block, sizeof block);
    s->setSamplingAllAllocs(false);
    s->onDeallocation(block, sizeof block);
    // The id of the freed block must be gone by now. If it were still found under this address,
    // the object would be taken for known and get no record.
    s->onNewObject(block, Sampler::kStringTypeTag);
    s->onDeallocation(block, 0);
    std::vector<Sampler::Sample> all = samples();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].kind, Sampler::kAllocationSample);
    EXPECT_EQ(all[1].kind, Sampler::kDeletionSample);
    EXPECT_EQ(all[1].id, all[0].id);
    EXPECT_EQ(all[2].kind, Sampler::kNewObjectSample);
    EXPECT_NE(all[2].id, all[0].id);
    EXPECT_EQ(all[2].address, nullptr);  // gone again
    EXPECT_EQ(all[3].kind, Sampler::kDeletionSample);
    EXPECT_EQ(all[3].id, all[2].id);
    EXPECT_EQ(s->liveObjectCount(), 0u);
}

TEST_F(SamplerTest, AFullBufferStopsSamplingAndAStartAllocatesAnew) {
    Sampler* s = makeSampler(4096);
    s->startSampling();
    EXPECT_EQ(s->getBufferSize(), 4096u);
    s->setSamplingAllAllocs(true);
    CallStackEntry entry(core, frameName("[verify]"));
    const uint64_t generation = s->getGeneration();
    int written = 0;
    // Room is tested for the largest possible record, not the actual one. After 49 records 3920 +
    // 112 = 4032 bytes still fit in 4096; after 50 it would be 4000 + 112 = 4112, so the next
    // allocation stops sampling. The bound of 1000 keeps a failure from looping forever.
    while (s->isSampling() && written < 1000) {
        gc->alloc(16, 0);
        written++;
    }
    // 80-byte records while a worst-case one (112 bytes at depth 1) still fits:
    // 50 of them; the 51st allocation finds no room.
    EXPECT_EQ(written, 51);
    uint32_t count = 0;
    // Filling up discards the records along with the buffer, so a reader must be ready for a null
    // pointer and a count of 0.
    EXPECT_EQ(s->getSamples(count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s->getBufferSize(), 0u);
    EXPECT_EQ(s->getGeneration(), generation + 1);
    EXPECT_EQ(gc->getSamplingCore(), nullptr);

    s->startSampling();
    EXPECT_TRUE(s->isSampling());
    EXPECT_EQ(s->getBufferSize(), 4096u);
    gc->alloc(16, 0);
    EXPECT_EQ(samples().size(), 1u);
}

TEST_F(SamplerTest, PauseKeepsTheBufferAndTheCollectorAsksOnlyWhileSampling) {
    Sampler* s = makeSampler();
    s->startSampling();
    CallStackEntry entry(core, frameName("[verify]"));
    s->takeSampleFlag = 1;
    gc->alloc(24, 0);  // the allocation takes the pending sample
    EXPECT_EQ(s->takeSampleFlag.load(), 0);
    EXPECT_EQ(s->getSampleCount(), 1u);

    // A pause withdraws the core from the collector, so the allocation below doesn't look at the
    // flag and it stays raised. The buffer remains, and a later start goes on with the one sample
    // in it, while stopSampling() drops it.
    s->pauseSampling();
    EXPECT_EQ(gc->getSamplingCore(), nullptr);
    s->takeSampleFlag = 1;
    gc->alloc(24, 0);
    EXPECT_EQ(s->takeSampleFlag.load(), 1);
    EXPECT_EQ(s->getSampleCount(), 1u);

    s->startSampling();
    EXPECT_EQ(gc->getSamplingCore(), static_cast<GCAttachedCore*>(core));
    EXPECT_EQ(s->getSampleCount(), 1u);
    s->stopSampling();
    EXPECT_EQ(s->getSampleCount(), 0u);
    EXPECT_FALSE(s->isSampling());
}

// Interpreted loops poll for samples exactly while the sampler samples, also when it is
// deleted while sampling.
TEST_F(SamplerTest, LoopsPollForSamplesWhileTheSamplerSamples) {
    Sampler* s = makeSampler();
    EXPECT_FALSE(core->loopPollPending());
    s->startSampling();
    EXPECT_TRUE(core->loopPollPending());
    s->pauseSampling();
    EXPECT_FALSE(core->loopPollPending());
    // The loop poll rests on a count of samplers, so a pause while idle must not lower it again,
    // nor may the second of the two starts below raise it twice.
    s->pauseSampling();  // not sampling: nothing changes
    s->startSampling();
    s->startSampling();
    EXPECT_TRUE(core->loopPollPending());
    s->stopSampling();
    EXPECT_FALSE(core->loopPollPending());
    s->startSampling();
    // The core's pointer is cleared first because the sampler is deleted behind its back. The
    // destructor itself has to withdraw from the loop poll.
    core->sampler = nullptr;
    delete s;
    EXPECT_FALSE(core->loopPollPending());
}

TEST_F(SamplerTest, CollectionPhasesAppearAsPseudoFrames) {
    delete core;
    core = new TickingCore(gc.get());
    Sampler* s = makeSampler();
    // The strings are made in a separate call so that no stray reference on the stack keeps them
    // alive, and before sampling starts so that they don't fill the buffer.
    isolated([&] {
        for (int i = 0; i < 200; i++) core->newStringLatin1("garbage for the reaper");
    });
    s->startSampling();
    gc->collect(false);
    s->pauseSampling();
    std::set<std::string> seen;
    // The frames here are the collector's own pseudo frames, whose name words are strings, so the
    // cast holds. It wouldn't for native frames.
    for (const Sampler::Sample& sample : ofKind(Sampler::kStackSample))
        for (uint32_t i = 0; i < sample.depth; i++)
            if (String* n = reinterpret_cast<String*>(sample.stack[i].name)) seen.insert(text(n));
    EXPECT_TRUE(seen.count("[mark]"));
    EXPECT_TRUE(seen.count("[sweep]"));
    EXPECT_TRUE(seen.count("[reap]"));
    // Each phase that entered a pseudo frame must have left it again.
    EXPECT_EQ(core->callStack, nullptr);
}

// A new-object record stores its type as a plain word that the collector doesn't trace. While
// sampling, the sampler has to keep such types alive itself, or a later reader would follow a
// dangling pointer; when not sampling, the type is collected as usual.
TEST_F(SamplerTest, PresweepKeepsTypesThatOnlyRecordsNameAlive) {
    Sampler* s = makeSampler();
    for (bool sampling : {true, false}) {
        SCOPED_TRACE(sampling ? "sampling" : "not sampling");
        if (sampling) s->startSampling();
        GCWeakReference* type = nullptr;
        isolated([&] {
            // A type object that only the record of its instance refers to.
            void* t = gc->alloc(64, GCAllocFlags::ContainsPointers);
            type = gc->getWeakReference(t);
            void* instance = gc->alloc(32, 0);
            MemoryObserver::reportNewObject(gc.get(), instance, reinterpret_cast<uintptr_t>(t));
        });
        gc->collect(true);
        EXPECT_EQ(alive(type), sampling);
        // Drops the first round's records, so that nothing names a type when the second begins.
        s->stopSampling();
    }
}

TEST_F(SamplerTest, CallStackEntriesLinkAndUnlink) {
    makeSampler();
    CallStackEntry unlinked(core, nullptr);
    EXPECT_FALSE(unlinked.isLinked());
    EXPECT_EQ(unlinked.depth, 0);
    EXPECT_FALSE(unlinked.exitIfLinked());
    unlinked.exit();
    EXPECT_EQ(core->callStack, nullptr);

    CallStackEntry a(core, frameName("XML"));
    const int32_t n = a.depth;
    EXPECT_EQ(n, 1);
    {
        CallStackEntry b(core, frameName("Array"));
        CallStackEntry c(core, frameName("Date"));
        EXPECT_EQ(b.depth, n + 1);
        EXPECT_EQ(c.depth, n + 2);
        EXPECT_EQ(core->callStack, &c);
        EXPECT_EQ(c.next, &b);
        // Returns whether the entry was linked, so a second call is harmless and returns false.
        // The destructor at the end of the block likewise finds nothing left to undo for c.
        EXPECT_TRUE(c.exitIfLinked());
        EXPECT_FALSE(c.exitIfLinked());
        EXPECT_EQ(core->callStack, &b);
    }
    EXPECT_EQ(core->callStack, &a);
    a.line = 9;
    // Resets the entry's own fields without touching the core, whose head still points here. The
    // test therefore clears the head by hand below.
    a.initUnlinked(nullptr);
    EXPECT_FALSE(a.isLinked());
    EXPECT_EQ(a.line, 0);
    core->callStack = nullptr;
}

TEST_F(SamplerTest, GuardRestoresTheCallStackHeadOnAnOutOfMemoryAbort) {
    makeSampler();
    EXPECT_EXIT(
        {
            GCHeap::instance()->settings().outOfMemoryExitCode = 0;  // unwind instead of ending
            CallStackEntry outer(core, frameName("[verify]"));
            if (setjmp(frame->jmpbuf) == 0) {
                CallStackGuard guard(core);
                CallStackEntry skipped(core, frameName("[newclass]"));
                CallStackEntry alsoSkipped(core, frameName("XML"));
                GCHeap::instance()->abortOutOfMemory();
            }
            _exit(core->callStack == &outer && outer.next == nullptr ? 7 : 3);
        },
        ::testing::ExitedWithCode(7), "");
}

// The timer only sets the flag to 1 and doesn't count, so ticks missed in between leave no trace
// in it. The generous deadline allows for a loaded machine.
TEST_F(SamplerTest, TimerThreadRaisesTheFlagEveryPeriodUntilStopped) {
    std::atomic<int32_t> flag{0};
    SampleTimer* t = SampleTimer::start(1, &flag);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->periodMicros(), 1000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flag.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(flag.load(), 1);
    // Stopping comes before the flag is cleared, or a last tick could raise it again. The pause
    // afterwards spans five periods, enough for a thread still running to show itself.
    SampleTimer::stop(t);
    flag = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(flag.load(), 0);
}

}  // namespace
}  // namespace corvex
