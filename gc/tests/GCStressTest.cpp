#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "gc/tests/GCTestSupport.h"

using namespace corvex;

// A randomized mutator under a collector that works every few allocations. It
// builds and rewires a graph of objects of several kinds (traced exactly or
// conservatively, small or large), keeps a model of the graph, and after every
// collection checks that what the model reaches is intact and unfinalized and
// that nothing was finalized twice.
namespace {

constexpr uint32_t kDeadId = 0xFFFFFFFF;
std::vector<int>* gFinalizeCount = nullptr;

struct Node : GCFinalizedObject {
    uint32_t id;
    uint32_t slotCount;
    uint64_t check;
    Node* slots[1];   // slotCount of them

    Node(uint32_t i, uint32_t n) : id(i), slotCount(n), check(checkOf(i)) {}
    ~Node() override {
        if (gFinalizeCount && id < gFinalizeCount->size()) (*gFinalizeCount)[id]++;
        id = kDeadId;
    }
    static uint64_t checkOf(uint32_t id) { return (uint64_t(id) * 0x9E3779B97F4A7C15ull) ^ 0x5555; }
    static size_t sizeFor(uint32_t n) { return sizeof(Node) + (n - 1) * sizeof(Node*); }
};

// Traced exactly, 64 slots per step (large ones take several steps).
struct ExactNode : Node {
    using Node::Node;
    bool gcTrace(GC* gc, size_t cursor) override {
        uint32_t from = uint32_t(cursor) * 64;
        uint32_t to = std::min(slotCount, from + 64);
        for (uint32_t i = from; i < to; i++) gc->markItem(slots[i]);
        return to < slotCount;
    }
};

struct Model {
    std::vector<std::vector<int>> slots;   // by id: ids of the slot targets (-1 none)
};

class Mutator {
public:
    Mutator(GC* gc, uint32_t seed) : gc(gc), rng(seed), callback(this, gc) {
        finalizeCount.reserve(1 << 20);
        gFinalizeCount = &finalizeCount;
        roots = new Node*[kRoots]();
        modelRoots.assign(kRoots, -1);
        root = new GCRoot(gc, roots, kRoots * sizeof(Node*));
    }
    ~Mutator() {
        delete root;
        delete[] roots;
        gFinalizeCount = nullptr;
    }

    void run(int operations) {
        for (int op = 0; op < operations; op++) {
            step();
            if (callback.sweeps != checkedSweeps) {
                checkedSweeps = callback.sweeps;
                validate();
            }
        }
    }

    // Drops every root and collects: unreachable objects are finalized.
    size_t dropAllAndCollect() {
        for (int i = 0; i < kRoots; i++) {
            roots[i] = nullptr;
            modelRoots[i] = -1;
        }
        for (int i = 0; i < 3; i++) gc->collect();
        validate();
        size_t finalized = 0;
        for (int c : finalizeCount) finalized += c;
        return finalized;
    }

    size_t created() const { return model.slots.size(); }

    // Unfinalized objects no other unfinalized object points at. With every root dropped,
    // each survivor is held by a word of the stack or a register (the scan is conservative)
    // or by another survivor, so this counts the words that still hold something.
    size_t survivorsHeldFromOutside() const {
        std::vector<char> referenced(finalizeCount.size(), 0);
        for (size_t id = 0; id < finalizeCount.size(); id++) {
            if (finalizeCount[id] != 0) continue;
            for (int target : model.slots[id])
                if (target >= 0) referenced[size_t(target)] = 1;
        }
        size_t held = 0;
        for (size_t id = 0; id < finalizeCount.size(); id++)
            if (finalizeCount[id] == 0 && !referenced[id]) held++;
        return held;
    }
    size_t collections() const { return callback.sweeps; }
    uint64_t blackToWhiteStores = 0;

private:
    static constexpr int kRoots = 64;

    struct SweepWatch : GCCallback {
        SweepWatch(Mutator* m, GC* gc) : GCCallback(gc), m(m) {}
        void postsweep() override { sweeps++; }
        Mutator* m;
        size_t sweeps = 0;
    };

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    Node* allocate() {
        uint32_t id = uint32_t(model.slots.size());
        uint32_t kind = pick(10);
        bool exact = kind & 1;
        uint32_t slots = kind >= 8 ? 300 + pick(300) : 1 + pick(6);   // a fifth are large
        uint32_t flags = GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized |
                         (exact ? uint32_t(GCAllocFlags::ExactlyTraced) : 0u);
        void* mem = gc->alloc(Node::sizeFor(slots), flags);
        Node* n = exact ? static_cast<Node*>(::new (mem) ExactNode(id, slots)) : ::new (mem) Node(id, slots);
        model.slots.emplace_back(slots, -1);
        finalizeCount.push_back(0);
        return n;
    }

    // A random node reachable from a random root, with its model id.
    Node* walk(int& id) {
        int r = int(pick(kRoots));
        Node* n = roots[r];
        id = modelRoots[r];
        for (uint32_t depth = pick(6); n && depth > 0; depth--) {
            uint32_t s = pick(n->slotCount);
            if (!n->slots[s]) break;
            n = n->slots[s];
            id = model.slots[id][s];
        }
        if (n) {
            EXPECT_EQ(n->id, uint32_t(id));
        }
        return n;
    }

    void store(Node* container, int containerId, uint32_t slot, Node* value, int valueId) {
        if (gc->isMarking() && value && GC::isMarked(container) && !GC::isMarked(value)) blackToWhiteStores++;
        GC::writeBarrier(gc, container, &container->slots[slot], value);
        model.slots[containerId][slot] = valueId;
    }

    void step() {
        uint32_t what = pick(100);
        int aId, bId;
        if (what < 35) {
            Node* fresh = allocate();
            int freshId = int(model.slots.size()) - 1;
            Node* a = walk(aId);
            if (a && pick(4) != 0) {
                store(a, aId, pick(a->slotCount), fresh, freshId);
            } else {
                int r = int(pick(kRoots));
                roots[r] = fresh;
                modelRoots[r] = freshId;
            }
        } else if (what < 80) {
            Node* a = walk(aId);
            Node* b = walk(bId);
            if (a) store(a, aId, pick(a->slotCount), b, b ? bId : -1);
        } else if (what < 90) {
            Node* a = walk(aId);
            if (a) store(a, aId, pick(a->slotCount), nullptr, -1);
        } else if (what < 99) {
            int r = int(pick(kRoots)), s = int(pick(kRoots));
            roots[r] = pick(3) ? roots[s] : nullptr;
            modelRoots[r] = roots[r] ? modelRoots[s] : -1;
        } else if (pick(20) == 0) {
            gc->collect();
        }
    }

    void validate() {
        std::vector<char> seen(model.slots.size(), 0);
        std::vector<std::pair<Node*, int>> work;
        for (int i = 0; i < kRoots; i++)
            if (roots[i]) work.emplace_back(roots[i], modelRoots[i]);
        while (!work.empty()) {
            auto [n, id] = work.back();
            work.pop_back();
            ASSERT_GE(id, 0);
            if (seen[id]) continue;
            seen[id] = 1;
            ASSERT_EQ(n->id, uint32_t(id)) << "reachable object lost or overwritten";
            ASSERT_EQ(n->check, Node::checkOf(id));
            ASSERT_EQ(finalizeCount[id], 0) << "reachable object " << id << " finalized";
            const std::vector<int>& expect = model.slots[id];
            ASSERT_EQ(n->slotCount, expect.size());
            for (uint32_t s = 0; s < n->slotCount; s++) {
                ASSERT_EQ(n->slots[s] == nullptr, expect[s] < 0) << "slot contents changed";
                if (n->slots[s]) work.emplace_back(n->slots[s], expect[s]);
            }
        }
        for (size_t id = 0; id < finalizeCount.size(); id++) ASSERT_LE(finalizeCount[id], 1) << "finalized twice";
    }

    GC* gc;
    std::mt19937 rng;
    SweepWatch callback;
    Node** roots;
    std::vector<int> modelRoots;
    GCRoot* root;
    Model model;
    std::vector<int> finalizeCount;
    size_t checkedSweeps = 0;
};

#ifdef KESTREL_SANITIZE
constexpr int kOperations = 12000;   // the sanitizers slow every access
#else
constexpr int kOperations = 40000;
#endif

// What the conservative scan of the live frames and registers may still see of the mutator's
// pointers once every root is dropped. How much of the graph such a word keeps depends on the
// compiler's frame layout; how many words there are stays small.
constexpr size_t kStaleWords = 16;

}  // namespace

TEST_F(GCTest, RandomMutatorUnderIncrementalStress) {
    GCConfig config;
    config.initialSize = 1;
    makeGC(config);
    GCEnterScope enter(gc.get());
    gc->policy.setStressStep(512);   // collection work every few allocations
    for (uint32_t seed : {1u, 2u, 3u}) {
        Mutator m(gc.get(), seed);
        m.run(kOperations);
        EXPECT_GT(m.collections(), 20u);
        EXPECT_GT(m.blackToWhiteStores, 0u);
        m.dropAllAndCollect();
        EXPECT_LE(m.survivorsHeldFromOutside(), kStaleWords);
    }
}

TEST_F(GCTest, RandomMutatorWithWholeAndGreedyCollections) {
    for (int mode : {int(GCConfig::kNonIncremental), int(GCConfig::kGreedy)}) {
        GCConfig config;
        config.initialSize = 1;
        config.mode = mode;
        makeGC(config);
        GCEnterScope enter(gc.get());
        gc->policy.setStressStep(4096);
        Mutator m(gc.get(), 7);
        m.run(mode == GCConfig::kGreedy ? kOperations / 30 : kOperations / 2);
        EXPECT_GT(m.collections(), 10u);
        m.dropAllAndCollect();
        EXPECT_LE(m.survivorsHeldFromOutside(), kStaleWords);
    }
}
