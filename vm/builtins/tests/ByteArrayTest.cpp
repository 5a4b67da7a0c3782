/*
 * Drives ByteArray through its C++ interface and checks lengths, positions, capacities and byte
 * pointers, along with the script errors it raises. An array reaches its bytes through a counted
 * storage record; several arrays can hold one record, and its bytes can be borrowed from another
 * owner until the first write. The tests go from growth to guards, borrowing, sharing, domain
 * memory and atomic swaps. The safepoint group installs a gate, through which size changes to a
 * record with several holders run as tasks while a mutex holds the other thread back.
 */
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gc/GCHeap.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/ByteArrayTasks.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

// Gives each test a toplevel for its arrays and errors. The holder is built on the core, so it is
// made after the base's set-up and dropped before the base's tear-down.
class ByteArrayTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        holder.reset(new TestToplevelHolder(core));
        t = holder->toplevel;
    }
    void TearDown() override {
        // The gate is a member of the derived fixture and dies with it; taking it out here keeps
        // the installed pointer from outliving it. A test without a gate just installs null again.
        SafepointGate::install(nullptr);
        holder.reset();
        VMTest::TearDown();
    }
    template <class F>
    CaughtError attempt(F f) {
        return catchScriptError(core, f);
    }
    // Checks that something was thrown at all, then the error class and the id, since the same id
    // can come with different classes: 1506 arrives as RangeError and as Error below.
    static void expectError(const CaughtError& e, int32_t classNumber, int32_t id) {
        EXPECT_TRUE(e.thrown);
        EXPECT_EQ(e.classNumber, classNumber);
        EXPECT_EQ(e.id, id);
    }
    // Copies the bytes out so that they can be compared after the array changes. An array without
    // a block answers null, which becomes an empty vector.
    static std::vector<uint8_t> bytes(ByteArray& a) {
        const uint8_t* d = a.readableBytes();
        return d ? std::vector<uint8_t>(d, d + a.getLength()) : std::vector<uint8_t>();
    }
    // Writes at the current position and moves it along, so calls append when the position stands
    // at the end. Values wrap at 256: with first 0, byte 256 is 0 again.
    static void fill(ByteArray& a, uint32_t count, uint8_t first) {
        for (uint32_t i = 0; i < count; i++) a.writeU8(uint8_t(first + i));
    }
public:
    // Public because the copy-on-write cases call it through a ByteArrayTest reference, which a
    // derived test class may not do with a protected member.
    DomainEnv* newEnv() { return DomainEnv::create(core, Domain::create(core, nullptr), nullptr); }

protected:
    std::unique_ptr<TestToplevelHolder> holder;
    Toplevel* t = nullptr;
};

// ---- growth

TEST_F(ByteArrayTest, LengthPositionAndCapacitySequences) {
    // kScriptLength and kLength both call setLength; they differ in the second argument, which
    // turns on the sizing rules for script.
    enum Op { kWrite, kScriptLength, kLength, kRead, kSeek, kClear, kReserve };
    struct Step {
        Op op;
        uint32_t n;
        uint32_t length, position, capacity;
    };
    // The last three numbers of a step are the state expected after it. Outside the script rules,
    // growth takes the largest of the request, twice the capacity and 4096: 4097 bytes over 4096
    // give 8192, and 20000 over 8192 give 20000. Shortening pulls a position beyond the new length
    // back to it, as 29999999 becomes 1000, while clear leaves the position at 7, so the next
    // single write ends at length 8.
    const std::vector<std::vector<Step>> sequences = {
        {
            {kWrite, 1, 1, 1, 4096},             // the first byte brings the 4096-byte floor
            {kWrite, 4095, 4096, 4096, 4096},
            {kWrite, 1, 4097, 4097, 8192},       // doubling
            {kScriptLength, 10, 10, 10, 8192},   // never shrinks below 24 MiB
            {kSeek, 2, 10, 2, 8192},
            {kRead, 5, 10, 7, 8192},
            {kLength, 20000, 20000, 7, 20000},   // the request beats the double
            {kClear, 0, 0, 7, 0},
            {kWrite, 1, 8, 8, 4096},             // writing past the length lengthens it
        },
        {
            {kScriptLength, 10, 10, 0, 10},      // a script sizing an empty array: exact
            {kScriptLength, 11, 11, 0, 4096},
            {kScriptLength, 30000000, 30000000, 0, 50331648},  // two 24 MiB steps
            {kSeek, 29999999, 30000000, 29999999, 50331648},
            {kScriptLength, 1000, 1000, 1000, 25165824},        // shrinks to one step
            {kScriptLength, 500, 500, 500, 25165824},
            {kScriptLength, 0, 0, 0, 25165824},
        },
        {
            {kLength, 10, 10, 0, 4096},          // not the script setter: the floor holds
            {kLength, 30000000, 30000000, 0, 30000000},  // no 24 MiB steps either
            {kLength, 5, 5, 0, 30000000},
        },
        {
            {kScriptLength, 100, 100, 0, 100},
            {kSeek, 100, 100, 100, 100},
            {kWrite, 100, 200, 200, 4096},
            {kReserve, 5000, 200, 200, 8192},
            {kReserve, 10, 200, 200, 8192},
            {kSeek, 9000, 200, 9000, 8192},
            {kRead, 0, 200, 9000, 8192},         // nothing to read beyond the length
        },
    };
    std::vector<uint8_t> scratch(8192);
    for (size_t si = 0; si < sequences.size(); si++) {
        // One array lives through a whole sequence, so each step starts from the state the step
        // before it left.
        ByteArray a(t);
        EXPECT_EQ(a.getLength(), 0u);
        EXPECT_EQ(a.capacity(), 0u);
        EXPECT_EQ(a.readableBytes(), nullptr);
        for (size_t i = 0; i < sequences[si].size(); i++) {
            const Step& s = sequences[si][i];
            switch (s.op) {
                case kWrite: {
                    std::vector<uint8_t> src(s.n, 0x5A);
                    a.write(src.data(), s.n);
                    break;
                }
                case kScriptLength: a.setLength(s.n, true); break;
                case kLength: a.setLength(s.n, false); break;
                case kRead: a.read(scratch.data(), s.n); break;
                // The position is a plain field and takes any value, even 9000 in an array of 200
                // bytes. What lies beyond the length matters at the next read or write.
                case kSeek: a.position = s.n; break;
                case kClear: a.clear(); break;
                case kReserve: a.reserve(s.n); break;
            }
            EXPECT_EQ(a.getLength(), s.length) << "sequence " << si << " step " << i;
            EXPECT_EQ(a.position, s.position) << "sequence " << si << " step " << i;
            EXPECT_EQ(a.capacity(), s.capacity) << "sequence " << si << " step " << i;
            // Nothing is borrowed in these sequences, so the whole capacity counts as owned.
            EXPECT_EQ(a.ownedCapacity(), s.capacity) << "sequence " << si << " step " << i;
            // Past the end the answer has to be 0 and not a wrapped difference: with length 200
            // and position 9000, 200 - 9000 would be a huge unsigned number.
            EXPECT_EQ(a.available(), s.position < s.length ? s.length - s.position : 0u);
        }
    }
}

TEST_F(ByteArrayTest, GrowthKeepsWrittenBytesAndZeroesTheRest) {
    ByteArray a(t);
    // The script setter sizes an empty array exactly, so these 100 bytes fill the block and the
    // write that follows has to move them into a larger one.
    a.setLength(100, true);
    std::memset(a.writableBytes(), 0xAB, 100);
    a.position = 100;
    std::vector<uint8_t> src(100, 0xCD);
    a.write(src.data(), 100);
    ASSERT_EQ(a.capacity(), 4096u);
    const uint8_t* d = a.readableBytes();
    // Reads the block up to its capacity, beyond the length of 200: 100 old bytes, 100 written
    // ones, then 3896 zeros.
    for (uint32_t i = 0; i < 4096; i++) ASSERT_EQ(d[i], i < 100 ? 0xAB : i < 200 ? 0xCD : 0) << i;

    // Within the capacity the length only moves: what a decrease cut off comes back.
    a.setLength(50, true);
    // Bytes 50 to 149 come back into view. Index 60 still has the first filling and index 120 the
    // written one, at the same address.
    a.setLength(150, true);
    EXPECT_EQ(a.readableBytes(), d);
    EXPECT_EQ(d[120], 0xCD);
    EXPECT_EQ(d[60], 0xAB);
}

// A length of 0xFFFFE000 is refused on every path that can ask for it. A write at position
// 0xFFFFDFFF needs just that length, and one at 0xFFFFFFFF needs 2^32, which would wrap to 0 in 32
// bits and look like a small request.
TEST_F(ByteArrayTest, SizesTheArrayCannotHaveRaiseMemoryErrorAndChangeNothing) {
    struct Case {
        const char* what;
        uint32_t position;
        std::function<void(ByteArray&)> op;
    };
    // Static, so that the lambdas can use it without a capture.
    static uint8_t one = 1;
    const Case cases[] = {
        {"script length 0xFFFFE000", 3, [](ByteArray& a) { a.setLength(0xFFFFE000u, true); }},
        {"length 0xFFFFE000", 3, [](ByteArray& a) { a.setLength(0xFFFFE000u, false); }},
        {"length 0xFFFFFFFF", 3, [](ByteArray& a) { a.setLength(0xFFFFFFFFu, true); }},
        {"write reaching 0xFFFFE000", 0xFFFFDFFFu, [](ByteArray& a) { a.write(&one, 1); }},
        {"write past 2^32 - 1", 0xFFFFFFFFu, [](ByteArray& a) { a.write(&one, 1); }},
        {"index 0xFFFFFFFF", 3, [](ByteArray& a) { a.indexPointerForWrite(0xFFFFFFFFu); }},
        {"reserve 0xFFFFE000", 3, [](ByteArray& a) { a.reserve(0xFFFFE000u); }},
    };
    for (const Case& c : cases) {
        ByteArray a(t);
        fill(a, 10, 1);
        // Set after the filling, which moves the position itself. Setting it is accepted however
        // large it is; the operation has to fail.
        a.position = c.position;
        const uint8_t* data = a.readableBytes();
        CaughtError e = attempt([&] { c.op(a); });
        expectError(e, Toplevel::kMemoryErrorClass, 1000);
        EXPECT_EQ(e.message, "Error #1000") << c.what;
        EXPECT_EQ(a.getLength(), 10u) << c.what;
        EXPECT_EQ(a.capacity(), 4096u) << c.what;
        // The same pointer shows that the block was not replaced before the failure.
        EXPECT_EQ(a.readableBytes(), data) << c.what;
        EXPECT_EQ(a.position, c.position) << c.what;
    }
}

TEST_F(ByteArrayTest, MemoryThatCannotBeHadRaisesMemoryError) {
    // These settings belong to the one heap of the process, so the limit must be put back before
    // anything else allocates.
    GCHeapSettings& settings = GCHeap::instance()->settings();
    const uint64_t limit = settings.heapLimit;
    ByteArray a(t);
    fill(a, 10, 1);
    const uint8_t* data = a.readableBytes();
    // A hard limit just above what the heap holds now refuses a 64 MiB block.
    settings.heapLimit = GCHeap::instance()->getTotalSizeWithExternal() + 16;  // pages
    CaughtError e = attempt([&] { a.setLength(64u << 20, false); });
    // Restored before the checks, so that they run under the normal limit whatever the outcome.
    settings.heapLimit = limit;
    expectError(e, Toplevel::kMemoryErrorClass, 1000);
    EXPECT_EQ(a.getLength(), 10u);
    EXPECT_EQ(a.capacity(), 4096u);
    EXPECT_EQ(a.readableBytes(), data);
}

TEST_F(ByteArrayTest, ReadingPastTheEndRaisesEOFErrorAndKeepsThePosition) {
    ByteArray a(t);
    fill(a, 4, 1);
    a.position = 2;
    uint8_t out[4] = {};
    // From position 2 of 4 there are 2 bytes left and 3 are asked for. The failed read must take
    // none of them, so the next read of 2 still gets 3 and 4.
    CaughtError e = attempt([&] { a.read(out, 3); });
    expectError(e, Toplevel::kEOFErrorClass, 2030);
    EXPECT_EQ(a.position, 2u);
    a.read(out, 2);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(a.position, 4u);

    // The stream faces: big-endian unless told otherwise, in both directions.
    ByteArray b(t);
    b.writeU16(0x0102);
    b.endian = DataIOBase::kLittleEndian;
    b.writeU16(0x0102);
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{1, 2, 2, 1}));
    b.position = 0;
    // The array is still little-endian here, so the first pair, written big-endian as 1, 2, reads
    // back as 0x0201.
    EXPECT_EQ(b.readU16(), 0x0201);
    EXPECT_EQ(b.objectEncoding, 3u);
}

TEST_F(ByteArrayTest, IndexPointerForWriteLengthensWithoutTheScriptRule) {
    ByteArray a(t);
    // Index 9 needs length 10. The capacity becomes 4096 and not the exact 10 that the script
    // setter would give an empty array.
    uint8_t* p = a.indexPointerForWrite(9);
    *p = 7;
    EXPECT_EQ(a.getLength(), 10u);
    EXPECT_EQ(a.capacity(), 4096u);
    EXPECT_EQ(a.readableBytes()[9], 7);
    // An index inside the length gives a pointer into the present block and changes nothing.
    EXPECT_EQ(a.indexPointerForWrite(3), a.readableBytes() + 3);
    EXPECT_EQ(a.getLength(), 10u);
}

// The collector's observer hears of every reallocation and release of the bytes, and of
// the array going away, with the array as the subject.
TEST_F(ByteArrayTest, TheMemoryObserverHearsOfSizeChanges) {
    // Records the two kinds of event the test is about and ignores the others. A deallocation of
    // size 0 stands for the array itself going away.
    struct Observer : MemoryObserver {
        int kind() override { return 2; }
        void onAllocation(const void*, size_t) override {}
        void onDeallocation(const void* item, size_t size) override {
            if (size == 0) released.push_back(item);
        }
        void onNewObject(const void*, uintptr_t) override {}
        void onTableResized(const void* subject) override { resized.push_back(subject); }
        void onTableAttached(const void*, const void*) override {}
        void onCategorizedAllocation(const void*, const char*, size_t) override {}
        std::vector<const void*> resized;
        std::vector<const void*> released;
    } observer;
    gc->setMemoryObserver(&observer);
    // Declared outside the block because the address is compared after the array is gone; it is
    // not followed.
    const void* subject = nullptr;
    {
        ByteArray a(t);
        subject = &a;
        fill(a, 10, 0);      // the first block
        fill(a, 5000, 0);    // a larger one
        a.setLength(3, true);  // inside the capacity: nothing moves
        a.clear();
        // Three events: the first 4096 bytes, one growth to 8192 for the 5010 bytes now needed,
        // and the clear. The shortening in between adds none.
        EXPECT_EQ(observer.resized, (std::vector<const void*>{subject, subject, subject}));
        EXPECT_TRUE(observer.released.empty());
    }
    // The observer is a local, so it is taken off the collector before it goes out of scope.
    gc->setMemoryObserver(nullptr);
    ASSERT_FALSE(observer.released.empty());
    EXPECT_EQ(observer.released.front(), subject);
}

// ---- guards

TEST_F(ByteArrayTest, StoredWordsAreMixedWithTheCookies) {
    ByteArray a(t);
    fill(a, 10, 1);
    ByteArray::Storage::Fields& f = a.storage()->rawFields();
    EXPECT_EQ(f.lengthCheck, f.length ^ gValueCookie);
    EXPECT_EQ(f.capacityCheck, f.capacity ^ gValueCookie);
    // The foreign field is 0 for owned bytes, so its check word is the bare cookie.
    EXPECT_EQ(f.foreignCheck, gValueCookie);
    uint64_t d = reinterpret_cast<uint64_t>(f.data);
    // The 64-bit pointer is folded into 32 bits, high half xor low half, before the cookie is
    // mixed in.
    EXPECT_EQ(f.dataCheck, uint32_t(d >> 32) ^ uint32_t(d) ^ gValueCookie);
    // With a zero cookie each check word would equal the plain value, and the comparisons above
    // would prove nothing.
    EXPECT_NE(gValueCookie, 0u);
    EXPECT_NE(gPointerCookie, 0u);
    // The reference to the record is never stored plain.
    ByteArray::BufferRef ref(a.storage());
    EXPECT_EQ(ref.rawWord(), reinterpret_cast<uint64_t>(a.storage()) ^ gPointerCookie);
    ByteArray::BufferRef empty;
    EXPECT_EQ(empty.rawWord(), gPointerCookie);
    // The array and ref hold the record; the empty reference holds none.
    EXPECT_EQ(a.storage()->refCount(), 2);
}

using ByteArrayDeathTest = ByteArrayTest;

// Each case changes one word of the record and then calls a method that reads it. A value changed
// without its check and a check changed without its value both have to end the process with the
// message.
TEST_F(ByteArrayDeathTest, AnOverwrittenGuardedFieldEndsTheProcess) {
    // In this style the child process runs the test binary again up to the death statement,
    // instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        std::function<void(ByteArray::Storage::Fields&)> damage;
        std::function<void(ByteArray&)> use;
    };
    const Case cases[] = {
        {"length without its check", [](auto& f) { f.length += 1000; }, [](ByteArray& a) { a.getLength(); }},
        {"length check", [](auto& f) { f.lengthCheck ^= 1; }, [](ByteArray& a) { a.available(); }},
        {"capacity", [](auto& f) { f.capacity = 0x100000; }, [](ByteArray& a) { a.writeU8(1); }},
        {"data pointer", [](auto& f) { f.data += 64; }, [](ByteArray& a) { a.readableBytes(); }},
        {"data check", [](auto& f) { f.dataCheck ^= 0x80; }, [](ByteArray& a) { a.readU8(); }},
        {"foreign flag", [](auto& f) { f.foreign = 0xFFFFFFFFu; }, [](ByteArray& a) { a.writeU8(1); }},
        {"foreign check", [](auto& f) { f.foreignCheck ^= 4; }, [](ByteArray& a) { a.ownedCapacity(); }},
    };
    for (const Case& c : cases) {
        // The array is made and damaged inside the statement, so this happens in the child and the
        // parent never holds a broken record.
        EXPECT_DEATH(
            {
                ByteArray a(t);
                fill(a, 16, 1);
                a.position = 0;
                c.damage(a.storage()->rawFields());
                c.use(a);
            },
            "Corrupt byte array record")
            << c.what;
    }
}

// ---- copy-on-write

TEST_F(ByteArrayTest, ForeignBytesAreReadInPlaceAndCopiedBeforeAnyWrite) {
    // Half of the 4096-byte floor, so that a move into an owned block shows in the capacity as
    // well. It is also above the 1024 bytes that domain memory needs.
    constexpr uint32_t kSize = 2048;
    struct Case {
        const char* what;
        std::function<void(ByteArrayTest&, ByteArray&)> op;
        uint32_t capacity;  // afterwards
    };
    // Each operation has to leave 0xEE in byte 0 and the other bytes as they were. For the swap,
    // bytes 0, 1, 2, 3 are the little-endian word 0x03020100, and 0x030201EE differs from it in
    // the lowest byte, which is byte 0.
    const Case cases[] = {
        {"write", [](ByteArrayTest&, ByteArray& a) { a.writeU8(0xEE); }, 4096},
        {"writableBytes", [](ByteArrayTest&, ByteArray& a) { a.writableBytes()[0] = 0xEE; }, 4096},
        {"index pointer", [](ByteArrayTest&, ByteArray& a) { *a.indexPointerForWrite(0) = 0xEE; }, 4096},
        {"compare-and-swap",
         [](ByteArrayTest&, ByteArray& a) { a.compareAndSwapIntAt(0, int32_t(0x03020100), int32_t(0x030201EE)); },
         4096},
        {"growth", [](ByteArrayTest&, ByteArray& a) { a.setLength(kSize + 1, false); a.writableBytes()[0] = 0xEE; },
         4096},
        {"domain memory",
         [](ByteArrayTest& test, ByteArray& a) {
             DomainEnv* env = test.newEnv();
             // The copy has to be made on joining: domain memory stores go straight through
             // globalMemoryBase and the array does not see them. A failed assertion here leaves
             // the lambda, not the test.
             ASSERT_TRUE(a.addMemoryUser(env));
             EXPECT_EQ(env->globalMemoryBase, a.readableBytes());
             env->globalMemoryBase[0] = 0xEE;  // a domain memory store
         },
         4096},
    };
    for (const Case& c : cases) {
        uint8_t* owner = static_cast<uint8_t*>(gc->alloc(kSize, GCAllocFlags::Zero));
        // A counting pattern, so that bytes copied to the wrong offset do not compare equal.
        for (uint32_t i = 0; i < kSize; i++) owner[i] = uint8_t(i);
        const std::vector<uint8_t> original(owner, owner + kSize);
        ByteArray a(t);
        a.wrapForeignBytes(owner, owner, kSize);
        EXPECT_TRUE(a.isCopyOnWrite());
        EXPECT_EQ(a.readableBytes(), owner);
        EXPECT_EQ(a.getLength(), kSize);
        EXPECT_EQ(a.capacity(), kSize);
        // Borrowed bytes give a capacity but no owned capacity.
        EXPECT_EQ(a.ownedCapacity(), 0u);
        EXPECT_EQ(a.foreignOwner(), owner);
        EXPECT_EQ(a.readU32(), 0x00010203u);  // reading copies nothing
        EXPECT_EQ(a.readableBytes(), owner);
        // The read moved the position to 4, and the write case has to hit byte 0.
        a.position = 0;

        c.op(*this, a);
        EXPECT_FALSE(a.isCopyOnWrite()) << c.what;
        EXPECT_NE(a.readableBytes(), owner) << c.what;
        EXPECT_EQ(a.foreignOwner(), nullptr) << c.what;
        EXPECT_EQ(a.capacity(), c.capacity) << c.what;
        EXPECT_EQ(a.ownedCapacity(), c.capacity) << c.what;
        EXPECT_EQ(a.readableBytes()[0], 0xEE) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(a.readableBytes() + 1, a.readableBytes() + kSize),
                  std::vector<uint8_t>(original.begin() + 1, original.end()))
            << c.what;
        EXPECT_EQ(std::vector<uint8_t>(owner, owner + kSize), original) << c.what;  // never written
    }
}

TEST_F(ByteArrayTest, ForeignBytesSurviveShorteningAndClearing) {
    uint8_t* owner = static_cast<uint8_t*>(gc->alloc(300, GCAllocFlags::Zero));
    std::memset(owner, 9, 300);
    ByteArray a(t);
    a.wrapForeignBytes(owner, owner, 300);
    a.setLength(100, true);  // inside the capacity: still borrowed
    EXPECT_TRUE(a.isCopyOnWrite());
    EXPECT_EQ(a.getLength(), 100u);
    // Back to the full borrowed size: length changes inside the capacity write nothing, so they
    // call for no copy.
    a.setLength(300, true);
    EXPECT_TRUE(a.isCopyOnWrite());
    a.clear();  // the owner's memory is not freed
    EXPECT_FALSE(a.isCopyOnWrite());
    EXPECT_EQ(a.readableBytes(), nullptr);
    EXPECT_EQ(a.foreignOwner(), nullptr);
    EXPECT_EQ(owner[299], 9);
    // A copy of a borrowing array owns its bytes.
    a.wrapForeignBytes(owner, owner, 300);
    ByteArray c(t, a);
    EXPECT_FALSE(c.isCopyOnWrite());
    EXPECT_EQ(c.capacity(), 300u);
    EXPECT_EQ(bytes(c), std::vector<uint8_t>(300, 9));
}

// The array's owner traces it: the lender of borrowed bytes and the domain environment
// list stay alive as long as the array needs them.
TEST_F(ByteArrayTest, TheArraysOwnerKeepsTheLenderAliveUntilTheBytesAreCopied) {
    // Stands in for the object that holds an array. The array is no root itself, so what it refers
    // to is reached when its owner passes the trace on.
    struct Owner : GCRoot {
        explicit Owner(GC* gc, ByteArray* a) : GCRoot(gc, GCRoot::ExactTag()), array(a) {}
        bool gcTrace(GC* gc, size_t) override {
            array->gcTrace(gc);
            return false;
        }
        ByteArray* array;
    };
    std::unique_ptr<ByteArray> a(new ByteArray(t));
    Owner owner(gc.get(), a.get());
    Keeper keeper(gc.get());
    // The plain pointer to the lender stays local to this lambda. Afterwards the test has the weak
    // reference, held by the keeper, and the array is what keeps the lender alive.
    auto lend = [&] {
        uint8_t* lender = static_cast<uint8_t*>(gc->alloc(64, GCAllocFlags::Zero));
        std::memset(lender, 6, 64);
        a->wrapForeignBytes(lender, lender, 64);
        keeper.object = gc->getWeakReference(lender);
    };
    lend();
    GCWeakReference* weak = static_cast<GCWeakReference*>(keeper.object);
    gc->collect(false);
    gc->collect(false);
    // Without the owner's trace the lender could be collected here, and the array would read freed
    // memory.
    ASSERT_NE(weak->get(), nullptr);
    EXPECT_EQ(a->readableBytes(), weak->get());
    EXPECT_EQ(a->readableBytes()[63], 6);
    a->writeU8(1);  // copied: the lender is let go
    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(weak->get(), nullptr);
    // The write went to byte 0, so byte 63 shows that the lender's contents were copied before it
    // was let go.
    EXPECT_EQ(a->readableBytes()[63], 6);
    a.reset();
}

// ---- sharing

TEST_F(ByteArrayTest, CopiesOfAShareableArrayShareItsRecord) {
    ByteArray a(t);
    a.markShareable();
    fill(a, 5, 'a');
    a.endian = DataIOBase::kLittleEndian;
    // The copy takes the record but starts with its own position and byte order: 0 and big-endian,
    // although the source was set to little-endian.
    ByteArray b(t, a);
    EXPECT_EQ(b.storage(), a.storage());
    EXPECT_EQ(a.storage()->refCount(), 2);
    EXPECT_TRUE(b.isShareable());
    EXPECT_EQ(b.position, 0u);
    EXPECT_EQ(b.endian, DataIOBase::kBigEndian);
    EXPECT_EQ(b.getLength(), 5u);

    // Growth by one holder is seen by the other: same bytes, same length.
    b.position = 5;
    fill(b, 5000, 0);
    EXPECT_EQ(a.getLength(), 5005u);
    EXPECT_EQ(a.readableBytes(), b.readableBytes());
    EXPECT_EQ(a.readableBytes()[4], 'e');
    // b wrote 0, 1, 2 and so on from offset 5, so index 6 holds 1.
    EXPECT_EQ(a.readableBytes()[6], 1);
    a.setLength(3, true);
    EXPECT_EQ(b.getLength(), 3u);
    a.clear();
    EXPECT_EQ(b.getLength(), 0u);
    EXPECT_EQ(b.readableBytes(), nullptr);
    {
        // Building an array straight over a record adds a holder, and the end of the scope takes
        // it away again.
        ByteArray c(t, a.storage(), true);  // as a receiving worker builds it
        EXPECT_EQ(a.storage()->refCount(), 3);
    }
    EXPECT_EQ(a.storage()->refCount(), 2);
}

TEST_F(ByteArrayTest, RecordCountsSurviveHoldersOnSeveralThreads) {
    ByteArray::BufferRef keep(ByteArray::Storage::create());
    auto churn = [&] {
        // Each round adds a reference and drops it at once. With a count that is not atomic,
        // updates from the two threads would get lost among the 100000 rounds, and the record
        // would end with a wrong count or be freed under keep.
        for (int i = 0; i < 50000; i++) ByteArray::BufferRef held(keep.get());
    };
    std::thread first(churn), second(churn);
    first.join();
    second.join();
    EXPECT_EQ(keep.get()->refCount(), 1);
}

TEST_F(ByteArrayTest, CopiesOfAnUnshareableArrayOwnTheirBytes) {
    // Taken before any array exists, so that the same total at the end shows that nothing stayed
    // charged.
    const uint64_t before = gc->policy.dependentTotal;
    {
        ByteArray a(t);
        fill(a, 10, 1);
        a.position = 3;
        a.endian = DataIOBase::kLittleEndian;
        a.objectEncoding = DataIOBase::kAMF0;
        ByteArray c(t, a);
        EXPECT_NE(c.storage(), a.storage());
        EXPECT_EQ(a.storage()->refCount(), 1);
        EXPECT_EQ(c.capacity(), a.capacity());
        EXPECT_EQ(bytes(c), bytes(a));
        EXPECT_EQ(c.position, 0u);
        EXPECT_EQ(c.endian, DataIOBase::kBigEndian);
        EXPECT_EQ(c.objectEncoding, DataIOBase::kAMF3);
        // The copy's position is 0, so this overwrites its first byte, and the source must still
        // show 1.
        c.writeU8(99);
        EXPECT_EQ(a.readableBytes()[0], 1);
        // The collector is charged for both blocks, 4096 bytes each, which would be 4096 in all if
        // the copy shared.
        EXPECT_EQ(gc->policy.dependentTotal, before + 2 * 4096);
        ByteArray empty(t);
        ByteArray emptyCopy(t, empty);
        EXPECT_EQ(emptyCopy.readableBytes(), nullptr);
    }
    // The only holders give their bytes back when they go.
    EXPECT_EQ(gc->policy.dependentTotal, before);
}

TEST_F(ByteArrayTest, ShareHandlesCarryTheRecordOrAPrivateCopy) {
    ByteArray a(t);
    fill(a, 8, 1);
    // The caller owns the handle, and the handle holds a reference to its record. For an array
    // that is not shareable that record is a copy made now, with the same length and capacity.
    std::unique_ptr<ByteArray::ShareHandle> copy(a.makeShareHandle());
    EXPECT_FALSE(copy->isShared);
    ByteArray::Storage* s = copy->buffer.get();
    EXPECT_NE(s, a.storage());
    EXPECT_EQ(s->capacity(), a.capacity());
    EXPECT_EQ(s->length(), 8u);
    a.position = 0;
    a.writeU8(77);
    EXPECT_EQ(s->data()[0], 1);  // the sender's later writes stay its own

    a.markShareable();
    std::unique_ptr<ByteArray::ShareHandle> shared(a.makeShareHandle());
    EXPECT_TRUE(shared->isShared);
    EXPECT_EQ(shared->buffer.get(), a.storage());
    EXPECT_EQ(a.storage()->refCount(), 2);
    // Ids are handed out in order, so two handles made one after the other have neighbouring ids.
    EXPECT_EQ(shared->id, copy->id + 1);
    {
        // The receiving side: an array over the handle's record, copied into the new
        // object's own array, shares it.
        ByteArray received(t, shared->buffer.get(), shared->isShared);
        ByteArray object(t, received);
        object.setLength(3, true);
        EXPECT_EQ(a.getLength(), 3u);
        // Four holders: a, the handle, received and object. The length set through the last of
        // them shows in the first.
        EXPECT_EQ(a.storage()->refCount(), 4);
    }
    shared.reset();
    EXPECT_EQ(a.storage()->refCount(), 1);

    // Ids run from 1 to 2^52 - 1 and start again.
    ByteArray::ShareHandle::nextId = ByteArray::ShareHandle::kLastId;
    EXPECT_EQ(ByteArray::ShareHandle::takeId(), ByteArray::ShareHandle::kLastId);
    EXPECT_EQ(ByteArray::ShareHandle::takeId(), 1u);
}

TEST_F(ByteArrayTest, ASharedHandleOfBorrowedBytesOwnsThemFirst) {
    uint8_t* owner = static_cast<uint8_t*>(gc->alloc(100, GCAllocFlags::Zero));
    std::memset(owner, 5, 100);
    ByteArray a(t);
    a.wrapForeignBytes(owner, owner, 100);
    a.markShareable();
    std::unique_ptr<ByteArray::ShareHandle> h(a.makeShareHandle());
    // Making the handle ended the borrowing. The record may go to another worker, so it must not
    // depend on memory that this array's owner keeps alive.
    EXPECT_FALSE(a.isCopyOnWrite());
    EXPECT_EQ(a.foreignOwner(), nullptr);
    EXPECT_EQ(a.capacity(), 100u);  // the same capacity, owned
    EXPECT_EQ(bytes(a), std::vector<uint8_t>(100, 5));
    EXPECT_NE(a.readableBytes(), owner);
    EXPECT_EQ(h->buffer.get(), a.storage());
}

// ---- domain memory

TEST_F(ByteArrayTest, DomainMemoryFollowsTheArrayAndPinsItsLength) {
    ByteArray a(t);
    a.setLength(2000, true);
    DomainEnv* env = newEnv();
    a.markDomainMemory();
    ASSERT_TRUE(a.addMemoryUser(env));
    EXPECT_EQ(env->globalMemoryBase, a.readableBytes());
    EXPECT_EQ(env->globalMemorySize, 2000u);

    // 1024 bytes is the smallest length allowed while a domain uses the array: 1023 is refused
    // here and 1024 accepted below.
    expectError(attempt([&] { a.setLength(1023, true); }), Toplevel::kRangeErrorClass, 1506);
    EXPECT_EQ(a.getLength(), 2000u);
    expectError(attempt([&] { a.clear(); }), Toplevel::kRangeErrorClass, 1506);
    // The swap refuses with the same id but as a plain Error, where setLength and clear raise
    // RangeError. With a user, 0x80000000 is refused too, although it would lengthen the array.
    expectError(attempt([&] { a.compareAndSwapLength(2000, 10); }), Toplevel::kErrorClass, 1506);
    expectError(attempt([&] { a.compareAndSwapLength(2000, 0x80000000u); }), Toplevel::kErrorClass, 1506);
    EXPECT_EQ(a.getLength(), 2000u);

    a.setLength(1024, true);
    EXPECT_EQ(env->globalMemorySize, 1024u);
    a.setLength(100000, true);  // the bytes move: the domain follows
    EXPECT_EQ(env->globalMemoryBase, a.readableBytes());
    EXPECT_EQ(env->globalMemorySize, 100000u);
    env->checkGlobalMemory();

    // Adding again keeps one entry.
    ASSERT_TRUE(a.addMemoryUser(env));
    EXPECT_TRUE(a.isDomainMemory());
    // One removal is enough after two additions, and a second one finds no entry.
    EXPECT_TRUE(a.removeMemoryUser(env));
    EXPECT_FALSE(a.isDomainMemory());
    EXPECT_FALSE(a.removeMemoryUser(env));
    // With the last user gone, short lengths and clear work again.
    a.setLength(10, true);
    a.clear();

    ByteArray small(t);
    small.setLength(1023, true);
    DomainEnv* other = newEnv();
    // One byte short of the minimum: the array is refused and the environment stays on its own
    // scratch block.
    EXPECT_FALSE(small.addMemoryUser(other));
    EXPECT_EQ(other->globalMemoryBase, other->scratchBlock());
    small.setLength(0, true);  // no users: any length
}

// ---- atomics

TEST_F(ByteArrayTest, CompareAndSwapIntAtNeedsAnAlignedWordInsideTheLength) {
    struct Case {
        uint32_t length;
        uint32_t index;
        bool ok;
    };
    // The index must be a multiple of 4 and all four bytes must lie inside the length: with length
    // 10, index 4 ends at 8 and passes, while index 8 would end at 12. For 0xFFFFFFFC the end
    // wraps to 0 in 32 bits, so a check of the plain sum would let it through.
    const Case cases[] = {
        {12, 0, true}, {12, 8, true}, {12, 4, true},  {10, 4, true},  {12, 6, false}, {12, 12, false},
        {10, 8, false}, {3, 0, false}, {0, 0, false}, {4, 0, true},   {12, 0xFFFFFFFCu, false},
    };
    for (const Case& c : cases) {
        ByteArray a(t);
        a.setLength(c.length, true);
        if (!c.ok) {
            expectError(attempt([&] { a.compareAndSwapIntAt(c.index, 0, 1); }), Toplevel::kRangeErrorClass, 1506);
            continue;
        }
        // Host byte order whatever the array's endian says.
        a.endian = DataIOBase::kBigEndian;
        std::memcpy(a.writableBytes() + c.index, "\x01\x00\x00\x00", 4);
        // The answer is the word found, here 1, whether or not the swap happened; the caller
        // learns the outcome by comparing it with what was expected.
        EXPECT_EQ(a.compareAndSwapIntAt(c.index, 5, 9), 1) << c.index;  // no match: unchanged
        EXPECT_EQ(a.readableBytes()[c.index], 1);
        EXPECT_EQ(a.compareAndSwapIntAt(c.index, 1, 0x7F), 1) << c.index;
        EXPECT_EQ(a.readableBytes()[c.index], 0x7F);
    }
}

// The one atomic byte-level operation: two holders on two threads never lose a count.
TEST_F(ByteArrayTest, CompareAndSwapIntAtIsAtomicAcrossHolders) {
    ByteArray a(t);
    a.markShareable();
    a.setLength(8, true);
    ByteArray b(t, a);
    constexpr int kRounds = 20000;
    // Adds one kRounds times. A round starts by guessing 0, and a failed swap answers the present
    // value, which becomes the next guess. The round ends when the value found is the one
    // expected, which means this thread's swap was made.
    auto count = [](ByteArray* array) {
        for (int i = 0; i < kRounds; i++) {
            int32_t seen = 0;
            for (;;) {
                int32_t found = array->compareAndSwapIntAt(4, seen, seen + 1);
                if (found == seen) break;
                seen = found;
            }
        }
    };
    std::thread other(count, &b);
    count(&a);
    other.join();
    int32_t total;
    std::memcpy(&total, a.readableBytes() + 4, 4);
    // 2 * 20000 = 40000; a lost update would leave less.
    EXPECT_EQ(total, 2 * kRounds);
}

TEST_F(ByteArrayTest, CompareAndSwapLengthSetsOnlyOnAMatch) {
    ByteArray a(t);
    a.setLength(10, true);
    EXPECT_EQ(a.compareAndSwapLength(10, 20), 10u);
    EXPECT_EQ(a.getLength(), 20u);
    // 5 is not the length, so nothing is set and the answer is the present 20.
    EXPECT_EQ(a.compareAndSwapLength(5, 30), 20u);
    EXPECT_EQ(a.getLength(), 20u);
    a.position = 20;
    // Shortening this way pulls the position back too, from 20 to 2.
    EXPECT_EQ(a.compareAndSwapLength(20, 2), 20u);
    EXPECT_EQ(a.position, 2u);
    // The expected length matches, so the request gets as far as the size limit and fails as
    // setLength does.
    expectError(attempt([&] { a.compareAndSwapLength(2, 0xFFFFE000u); }), Toplevel::kMemoryErrorClass, 1000);
    EXPECT_EQ(a.getLength(), 2u);
}

// ---- safepoint tasks

// Runs every task on the calling thread, as the worker runtime does once the other
// workers are stopped, and refreshes the domain memory of the arrays it knows while a
// task is in force.
class TestGate : public SafepointGate {
public:
    bool runTask(SafepointTask& task) override {
        // False tells the caller that no task was run, and the array then makes the change in
        // place.
        if (!takesPart) return false;
        // The other workers touch shared memory only while holding world: holding it
        // here stops them.
        std::lock_guard<std::mutex> stopped(world);
        runs++;
        inForce = true;
        task.run();
        inForce = false;
        return true;
    }
    void broadcastDomainMemory() override {
        // Outside a task the other workers are not stopped, so their domain memory must not be
        // touched.
        if (!inForce) return;
        broadcasts++;
        for (ByteArray* a : workers) a->notifyMemoryUsers();
    }
    bool takesPart = true;
    bool inForce = false;
    int runs = 0;
    int broadcasts = 0;
    // Filled by the test with the arrays of its workers; while it is empty a broadcast refreshes
    // nothing.
    std::vector<ByteArray*> workers;
    std::mutex world;
};

// Installs the gate once the base is set up. The base's tear-down takes it out again while this
// member still exists.
class ByteArraySafepointTest : public ByteArrayTest {
protected:
    void SetUp() override {
        ByteArrayTest::SetUp();
        SafepointGate::install(&gate);
    }
    TestGate gate;
};

TEST_F(ByteArraySafepointTest, SharedRecordsChangeOnlyInsideSafepointTasks) {
    ByteArray a(t);
    a.markShareable();
    a.setLength(2000, true);
    EXPECT_EQ(gate.runs, 0);  // no other holder yet: in place
    ByteArray b(t, a);        // the second worker's array
    gate.workers = {&a, &b};
    DomainEnv* envA = newEnv();
    DomainEnv* envB = newEnv();
    ASSERT_TRUE(a.addMemoryUser(envA));
    ASSERT_TRUE(b.addMemoryUser(envB));

    // The error is raised inside the task and thrown in the asking worker afterwards.
    expectError(attempt([&] { a.setLength(1023, true); }), Toplevel::kRangeErrorClass, 1506);
    // The refused change counts as a run, because the length check happens inside the task.
    EXPECT_EQ(gate.runs, 1);
    EXPECT_EQ(b.getLength(), 2000u);
    EXPECT_FALSE(gate.inForce);

    a.setLength(1024, true);
    EXPECT_EQ(gate.runs, 2);
    for (DomainEnv* env : {envA, envB}) {
        // envB belongs to the other array, so it learns the new size through the broadcast.
        EXPECT_EQ(env->globalMemorySize, 1024u);
        EXPECT_EQ(env->globalMemoryBase, b.readableBytes());
    }
    a.setLength(50000, true);  // the bytes move while the other worker is stopped
    for (DomainEnv* env : {envA, envB}) {
        EXPECT_EQ(env->globalMemorySize, 50000u);
        EXPECT_EQ(env->globalMemoryBase, b.readableBytes());
    }
    EXPECT_EQ(a.compareAndSwapLength(50000, 4096), 50000u);
    EXPECT_EQ(b.getLength(), 4096u);
    EXPECT_EQ(envB->globalMemorySize, 4096u);
    EXPECT_EQ(gate.runs, 4);
    // Three changes have succeeded so far, to 1024, 50000 and 4096, and each has to reach the
    // other worker's domain.
    EXPECT_GE(gate.broadcasts, 3);

    a.removeMemoryUser(envA);
    b.removeMemoryUser(envB);
    a.setLength(0, true);  // without users any length
    EXPECT_EQ(b.getLength(), 0u);
    a.reserve(60000);
    // Twice the 50000 bytes of capacity, which beats the 60000 asked for. The shorter lengths in
    // between had not given the block back.
    EXPECT_EQ(b.capacity(), 100000u);
    EXPECT_EQ(gate.runs, 6);
    fill(a, 3, 1);
    a.clear();
    EXPECT_EQ(b.readableBytes(), nullptr);
    // The seventh run is the clear: the three writes before it fit the capacity and needed no
    // task.
    EXPECT_EQ(gate.runs, 7);

    // A thread that takes no part changes the record in place.
    gate.takesPart = false;
    a.setLength(7, true);
    EXPECT_EQ(b.getLength(), 7u);
    // The length changed for both holders while the count of runs stayed, so the change was made
    // without the gate.
    EXPECT_EQ(gate.runs, 7);
}

TEST_F(ByteArraySafepointTest, ASharedWriteFromItsOwnBytesCopiesAsThroughATemporary) {
    ByteArray a(t);
    a.markShareable();
    a.setLength(10, true);
    for (uint8_t i = 0; i < 10; i++) a.readableBytes()[i] = i;
    ByteArray b(t, a);
    a.position = 5;
    // The source is the array's own block, which the growth to 15 bytes replaces. Bytes 5 to 14
    // have to become the old 0 to 9; a forward copy in place would read values it had just
    // written.
    a.write(a.readableBytes(), 10);  // beyond the capacity: moved inside the task
    EXPECT_EQ(gate.runs, 1);
    EXPECT_EQ(bytes(b), (std::vector<uint8_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(a.position, 15u);

    // A failure inside the task reaches the writer, and nothing changed.
    a.position = 0xFFFFDFFFu;
    const uint8_t* data = a.readableBytes();
    // Position 0xFFFFDFFF plus one byte asks for the refused length 0xFFFFE000.
    expectError(attempt([&] { a.writeU8(1); }), Toplevel::kMemoryErrorClass, 1000);
    EXPECT_EQ(gate.runs, 2);
    EXPECT_EQ(b.readableBytes(), data);
    EXPECT_EQ(b.getLength(), 15u);
}

TEST_F(ByteArraySafepointTest, AWorkerStoppedWhileTheOtherGrowsSeesTheNewBytes) {
    ByteArray a(t);
    a.markShareable();
    a.setLength(16, true);
    for (uint8_t i = 0; i < 16; i++) a.readableBytes()[i] = uint8_t(i + 1);
    ByteArray b(t, a);
    uint32_t seen = 0;
    bool intact = true;
    std::thread worker([&] {
        // Between its safepoints the worker reads freely; it never meets a freed block.
        for (;;) {
            // Held for one whole pass, so that no task can replace the block between fetching the
            // pointer and reading through it. Released between passes, which lets the growing side
            // in.
            std::lock_guard<std::mutex> running(gate.world);
            uint32_t n = b.getLength();
            const uint8_t* d = b.readableBytes();
            for (uint32_t i = 0; i < 16; i++) intact = intact && d[i] == i + 1;
            if (n == 1u << 20) {
                // Growth zeroes the new bytes, so the last byte of the final length must be 0.
                intact = intact && d[n - 1] == 0;
                seen = n;
                return;
            }
        }
    });
    // Sixteen lengths, from 2^5 to 2^20. The first moves the bytes to 4096, those up to 4096 fit
    // in that block, and from 8192 on each one moves them again.
    for (uint32_t n = 32; n <= 1u << 20; n *= 2) a.setLength(n, true);
    worker.join();
    // seen and intact are plain variables; the join makes the worker's writes visible here.
    EXPECT_EQ(seen, 1u << 20);
    EXPECT_TRUE(intact);
    // One task for each length, also for those that stayed inside the capacity.
    EXPECT_EQ(gate.runs, 16);
}

// Runs the task directly, once with owned and once with borrowed bytes. The array changes over to
// the target record and the block goes along without being copied, so pointer, capacity and
// borrowed state are the same afterwards.
TEST_F(ByteArrayTest, MoveStorageHandsTheBytesToTheTargetRecord) {
    for (bool borrowed : {false, true}) {
        uint8_t* owner = static_cast<uint8_t*>(gc->alloc(64, GCAllocFlags::Zero));
        std::memset(owner, 3, 64);
        ByteArray a(t);
        if (borrowed) a.wrapForeignBytes(owner, owner, 64);
        else fill(a, 64, 3);
        const uint8_t* data = a.readableBytes();
        const uint32_t capacity = a.capacity();
        ByteArray::BufferRef target(ByteArray::Storage::create());
        {
            ByteArray::MoveStorageTask task(&a, target.get());
            task.run();
        }
        EXPECT_EQ(a.storage(), target.get());
        // The target is now held by the local reference and by the array.
        EXPECT_EQ(target.get()->refCount(), 2);
        EXPECT_EQ(a.readableBytes(), data);
        EXPECT_EQ(a.capacity(), capacity);
        EXPECT_EQ(a.getLength(), 64u);
        EXPECT_EQ(a.isCopyOnWrite(), borrowed);
        // fill counted up from 3, so its last byte is 66, while the borrowed block is 3
        // throughout.
        EXPECT_EQ(a.readableBytes()[63], borrowed ? 3 : 3 + 63);
    }
}

}  // namespace
}  // namespace corvex
