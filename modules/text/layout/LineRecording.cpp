// Recording a line's drawing as opcodes and operands, replaying and freeing it. A value is
// written only when it changes; the replay keeps the same running values.
#include <cstring>
#include <initializer_list>

#include "modules/text/layout/LineDrawing.h"

namespace fontengine {

namespace linerecording {

enum RecordSite : int32_t { kSiteHeader = 0x10, kSiteOpcodes, kSiteOperands, kSiteAttributes };
// Values below kGlyphInline are plain opcodes; from there up the byte also carries a glyph id. An
// opcode added before kGlyphInline moves that base, so kInlineGlyphs has to shrink by one with it.
enum Opcode : uint8_t {
    kEnd = 0, kFont, kSize, kY, kOrientation, kAttributes, kLeft, kCenter, kRight, kCursorLeft, kCursorRight,
    kWords, kObject, kBeginRun, kEndRun, kCluster, kBoundaryOutside, kBoundaryInside, kGlyph, kGlyphInline,
};
// Id 236 becomes opcode 255, the largest a byte can hold; id 237 goes through kGlyph with the id
// as an operand.
constexpr int32_t kInlineGlyphs = 237;  // ids below take one opcode: 19 + id

// The running values of a replay, and of the recorder that mirrors them.
struct Running {
    // The defaults count as already recorded: a line at y 0 in orientation 0 starts without kY or
    // kOrientation. Recorder and replay both begin from them, so they have to agree.
    void* font = nullptr;
    int32_t size = 0, y = 0, orientation = 0;
    const uint64_t* attributes = nullptr;
    int32_t xLeft = 0, xCenter = 0, xRight = 0, cursorLeft = 0, cursorRight = 0;
    int32_t wordLeft = 1, wordRight = 0, level = 0;

    // Predicts the next cluster from the one just finished. After a cluster from 0 to 100 with
    // cursor 0 to 1, the next is expected to start at 100 with cursor 1 and 2, so a left-to-right
    // line needs no opcode for those values. xCenter keeps its old value until kRight or kCenter
    // sets it.
    void AfterCluster() {
        xLeft = xRight;
        cursorLeft = cursorRight;
        cursorRight += 1;
        wordLeft = wordRight;
    }
};

// Adds in 64 bits so that two large coordinates cannot overflow; the division rounds toward zero,
// so -3 and 0 give -1. Recorder and replay share it because a different rounding would make them
// disagree about when kCenter is needed.
int32_t Midpoint(int32_t a, int32_t b) { return int32_t((int64_t(a) + b) / 2); }

// The callback table has to stay the first member: DrawLineRange gets its address, and Of casts
// that address back to the whole recorder.
struct Recorder {
    LineDrawCallbacks table{};
    DrawRecording* rec = nullptr;
    FontEngineAllocator* allocator = nullptr;
    EngineStatus failure = 0;
    Running last;
};

Recorder* Of(LineDrawCallbacks* t) { return reinterpret_cast<Recorder*>(t); }

// Keeps the first failure, so the reported site is the one where memory first ran out.
void Fail(Recorder* r, int32_t site) {
    if (r->failure == 0) r->failure = MakeStatus(site, kModuleLineDrawing, kKindNoMemory);
}

// Makes room for an opcode and its operands before either is written, and refuses once a failure
// is set. The record takes over a new array and capacity only after Reallocate has succeeded, so
// on failure it still describes the arrays it had.
bool Room(Recorder* r, int32_t opcodes, int32_t operands) {
    if (r->failure != 0) return false;
    DrawRecording* rec = r->rec;
    if (rec->opcodeCount + opcodes > rec->opcodeCapacity) {
        const int32_t capacity = rec->opcodeCount + 6;  // one opcode at a time
        auto* grown = static_cast<uint8_t*>(r->allocator->Reallocate(r->allocator, rec->opcodes, size_t(capacity)));
        if (grown == nullptr) {
            Fail(r, kSiteOpcodes);
            return false;
        }
        rec->opcodes = grown;
        rec->opcodeCapacity = capacity;
    }
    if (rec->operandCount + operands > rec->operandCapacity) {
        const int32_t capacity = rec->operandCapacity + 6;  // an opcode takes at most 4
        auto* grown = static_cast<uint64_t*>(
            r->allocator->Reallocate(r->allocator, rec->operands, sizeof(uint64_t) * size_t(capacity)));
        if (grown == nullptr) {
            Fail(r, kSiteOperands);
            return false;
        }
        rec->operands = grown;
        rec->operandCapacity = capacity;
    }
    return true;
}

// One opcode with its operands, whole or not at all, so a failed recording stays readable.
void Put(Recorder* r, uint8_t opcode, std::initializer_list<uint64_t> operands = {}) {
    if (!Room(r, 1, int32_t(operands.size()))) return;
    DrawRecording* rec = r->rec;
    for (uint64_t v : operands) rec->operands[rec->operandCount++] = v;
    rec->opcodes[rec->opcodeCount++] = opcode;
}

// Sign-extends to 64 bits so that Int gets negative coordinates back: -5 is stored as
// 0xFFFFFFFFFFFFFFFB and read as -5.
uint64_t Value(int32_t v) { return uint64_t(int64_t(v)); }
int32_t Int(uint64_t v) { return int32_t(int64_t(v)); }

// Shared by glyphs, objects and embedded runs, since the replay passes the running y and
// orientation to all three callbacks.
void PutPlacement(Recorder* r, int32_t y, int32_t orientation) {
    if (y != r->last.y) {
        Put(r, kY, {Value(y)});
        r->last.y = y;
    }
    if (orientation != r->last.orientation) {
        Put(r, kOrientation, {Value(orientation)});
        r->last.orientation = orientation;
    }
}

void PutAttributes(Recorder* r, const uint64_t* attributes) {
    if (attributes == nullptr || r->failure != 0) return;
    // Compares contents, not addresses, so equal attributes held in different blocks are recorded
    // once.
    if (r->last.attributes != nullptr && std::memcmp(r->last.attributes, attributes, kTextAttributeBytes) == 0) return;
    auto* copy = static_cast<uint64_t*>(EngineAllocate(r->allocator, kTextAttributeBytes));
    if (copy == nullptr) {
        Fail(r, kSiteAttributes);
        return;
    }
    std::memcpy(copy, attributes, kTextAttributeBytes);
    // The recording owns the copy through the operand of kAttributes, which is where
    // FreeDrawRecording looks for it. If Put wrote nothing, no operand leads to the copy and it
    // has to be freed here.
    const int32_t before = r->rec->opcodeCount;
    Put(r, kAttributes, {uint64_t(reinterpret_cast<uintptr_t>(copy))});
    if (r->rec->opcodeCount == before) {
        EngineFree(r->allocator, copy);
        return;
    }
    // Points at the copy, not at the caller's block, so the next comparison still holds if the
    // caller changes or releases its own.
    r->last.attributes = copy;
}

void RecordGlyph(LineDrawCallbacks* t, void* font, int32_t glyph, int32_t size, const uint64_t* attributes, int32_t x,
                 int32_t y, int32_t orientation) {
    Recorder* r = Of(t);
    if (font != r->last.font) {
        Put(r, kFont, {uint64_t(reinterpret_cast<uintptr_t>(font))});
        r->last.font = font;
    }
    if (size != r->last.size) {
        Put(r, kSize, {Value(size)});
        r->last.size = size;
    }
    PutPlacement(r, y, orientation);
    PutAttributes(r, attributes);
    // Glyph 10 is the single opcode 29 with x as its operand. The range check also sends negative
    // ids to kGlyph, where they survive as a full operand.
    if (glyph >= 0 && glyph < kInlineGlyphs) {
        Put(r, uint8_t(kGlyphInline + glyph), {Value(x)});
    } else {
        Put(r, kGlyph, {Value(glyph), Value(x)});
    }
}

void RecordObject(LineDrawCallbacks* t, int32_t object, const uint64_t* attributes, int32_t x, int32_t y,
                  int32_t orientation) {
    Recorder* r = Of(t);
    PutPlacement(r, y, orientation);
    PutAttributes(r, attributes);
    Put(r, kObject, {Value(x), Value(object)});
}

void RecordBegin(LineDrawCallbacks* t, int32_t reserved, int32_t x, int32_t y, int32_t orientation, int32_t p, int32_t q) {
    Recorder* r = Of(t);
    PutPlacement(r, y, orientation);
    // The operand order is x, p, q, reserved, although the callback takes reserved first; the
    // replay puts them back in the callback's order.
    Put(r, kBeginRun, {Value(x), Value(p), Value(q), Value(reserved)});
}

void RecordEnd(LineDrawCallbacks* t) { Put(Of(t), kEndRun); }

void RecordBoundary(LineDrawCallbacks* t, int32_t inside) {
    Put(Of(t), inside != 0 ? kBoundaryInside : kBoundaryOutside);
}

// Writes only what differs from the running values, then closes the cluster with kCluster. For a
// first cluster from 0 to 100 with centre 50 and cursor 0 to 1, kRight and kCursorRight are enough
// for the position.
void RecordCluster(LineDrawCallbacks* t, int32_t xLeft, int32_t xCenter, int32_t xRight, int32_t cursorLeft,
                   int32_t cursorRight, int32_t wordLeft, int32_t wordRight, int32_t level) {
    Recorder* r = Of(t);
    Running& e = r->last;
    if (xLeft != e.xLeft) {
        Put(r, kLeft, {Value(xLeft)});
        e.xLeft = xLeft;
    }
    // Has to come after the left edge and before the centre: the replay derives the centre from
    // the current xLeft when it meets kRight, and a later kCenter overrides it.
    if (xRight != e.xRight) {
        Put(r, kRight, {Value(xRight)});
        e.xRight = xRight;
        e.xCenter = Midpoint(e.xLeft, xRight);
    }
    // Needed when the centre is not the midpoint, and also for a cluster of no width. After 0 to
    // 100, a cluster at 100 to 100 writes no kRight, so the running centre is still 50 and 100 has
    // to be recorded.
    if (xCenter != e.xCenter) {
        Put(r, kCenter, {Value(xCenter)});
        e.xCenter = xCenter;
    }
    if (cursorLeft != e.cursorLeft) {
        Put(r, kCursorLeft, {Value(cursorLeft)});
        e.cursorLeft = cursorLeft;
    }
    if (cursorRight != e.cursorRight) {
        Put(r, kCursorRight, {Value(cursorRight)});
        e.cursorRight = cursorRight;
    }
    if (wordLeft != e.wordLeft || wordRight != e.wordRight || level != e.level) {
        // Packs three values of eight bits each: words 1 and 0 at level 2 become 0x010002. The
        // running values take the same masks, so they equal what the replay unpacks.
        Put(r, kWords, {uint64_t((wordLeft & 0xFF) << 16 | (wordRight & 0xFF) << 8 | (level & 0xFF))});
        e.wordLeft = wordLeft & 0xFF;
        e.wordRight = wordRight & 0xFF;
        e.level = level & 0xFF;
    }
    Put(r, kCluster);
    e.AfterCluster();
}

// Operands an opcode takes.
int32_t OperandCount(uint8_t opcode) {
    // Has to match the operand lists given to Put, since replay and freeing both advance through
    // the operands by these counts. The default covers the running-value opcodes and the inline
    // glyphs, one operand each; a new opcode with another count needs its own case, or the
    // operands after it are misread.
    switch (opcode) {
        case kEnd: return 0;
        case kObject:
        case kGlyph: return 2;
        case kBeginRun: return 4;
        case kEndRun:
        case kCluster:
        case kBoundaryOutside:
        case kBoundaryInside: return 0;
        default: return 1;
    }
}

}  // namespace linerecording
using namespace linerecording;

// Returns null only without a store or when the header cannot be allocated. A later failure still
// returns the recording, shortened, with the error in the store's status; either way the caller
// releases it with FreeDrawRecording.
DrawRecording* RecordLineRange(GlyphStore* store, int32_t first, int32_t lineEnd, int32_t end,
                               const int32_t argumentBlock[2]) {
    if (store == nullptr) return nullptr;
    FontEngineAllocator* allocator = store->allocator;
    auto* rec = static_cast<DrawRecording*>(EngineAllocate(allocator, sizeof(DrawRecording)));
    if (rec == nullptr) {
        SetGlyphStoreStatus(store, MakeStatus(kSiteHeader, kModuleLineDrawing, kKindNoMemory));
        return nullptr;
    }
    *rec = DrawRecording{};
    rec->allocator = allocator;
    if (argumentBlock != nullptr) {
        rec->client[0] = argumentBlock[0];
        rec->client[1] = argumentBlock[1];
    }
    Recorder r;
    r.table = {RecordGlyph, RecordObject, RecordBegin, RecordEnd, RecordBoundary, RecordCluster};
    r.rec = rec;
    r.allocator = allocator;
    const int64_t n = int64_t(end) - first;
    // Allows about 1.6 opcodes per position plus 8, so 100 positions give 1584 / 10 + 8 = 166. The
    // clamp keeps an empty range at a usable size and the result within 32 bits.
    const int64_t opcodes = 16 * (n - 1) / 10 + 8;
    rec->opcodeCapacity = int32_t(opcodes < 6 ? 6 : opcodes > (1 << 28) ? (1 << 28) : opcodes);
    rec->opcodes = static_cast<uint8_t*>(EngineAllocate(allocator, size_t(rec->opcodeCapacity)));
    rec->operandCapacity = 6;
    rec->operands = static_cast<uint64_t*>(EngineAllocate(allocator, sizeof(uint64_t) * 6));
    if (rec->opcodes == nullptr) {
        // With no array the capacity has to be 0, so that the bounds checks below do not let a
        // write through.
        rec->opcodeCapacity = 0;
        Fail(&r, kSiteOpcodes);
    }
    if (rec->operands == nullptr) {
        rec->operandCapacity = 0;
        Fail(&r, kSiteOperands);
    }
    if (r.failure == 0) DrawLineRange(store, first, lineEnd, end, &r.table);
    // The end mark, over the last opcode when the array cannot grow (its operands go unread).
    const EngineStatus kept = r.failure;
    // Room refuses while a failure is set, so it is cleared for the end mark. The earlier failure
    // is put back afterwards and takes precedence over one from the end mark.
    r.failure = 0;
    if (!Room(&r, 1, 0) && rec->opcodeCount > 0) --rec->opcodeCount;
    if (rec->opcodeCount < rec->opcodeCapacity) rec->opcodes[rec->opcodeCount++] = kEnd;
    if (kept != 0) r.failure = kept;
    if (r.failure != 0) SetGlyphStoreStatus(store, r.failure);
    return rec;
}

// Only reads the recording, so it can be replayed repeatedly. Fonts are passed as the recorded
// pointers and attributes as the recording's own copies, so both have to be alive during the
// replay.
void ReplayDrawRecording(const DrawRecording* rec, LineDrawCallbacks* cb) {
    if (rec == nullptr || cb == nullptr || rec->opcodes == nullptr) return;
    Running v;
    int32_t next = 0;
    // Hands out operands in order and clears ok when they run out, so an opcode without its
    // operands is not acted on.
    auto operand = [&](bool* ok) -> uint64_t {
        if (next >= rec->operandCount) {
            *ok = false;
            return 0;
        }
        return rec->operands[next++];
    };
    for (int32_t k = 0; k < rec->opcodeCount; ++k) {
        const uint8_t op = rec->opcodes[k];
        if (op == kEnd) return;
        bool ok = true;
        uint64_t a = 0, b = 0, c = 0, d = 0;
        const int32_t count = OperandCount(op);
        if (count >= 1) a = operand(&ok);
        if (count >= 2) b = operand(&ok);
        if (count >= 4) {
            c = operand(&ok);
            d = operand(&ok);
        }
        if (!ok) return;  // a recording cut short by a failure ends here
        switch (op) {
            case kFont: v.font = reinterpret_cast<void*>(uintptr_t(a)); break;
            case kSize: v.size = Int(a); break;
            case kY: v.y = Int(a); break;
            case kOrientation: v.orientation = Int(a); break;
            case kAttributes: v.attributes = reinterpret_cast<const uint64_t*>(uintptr_t(a)); break;
            case kLeft: v.xLeft = Int(a); break;
            case kCenter: v.xCenter = Int(a); break;
            case kRight:
                v.xRight = Int(a);
                v.xCenter = Midpoint(v.xLeft, v.xRight);
                break;
            case kCursorLeft: v.cursorLeft = Int(a); break;
            case kCursorRight: v.cursorRight = Int(a); break;
            case kWords:
                v.wordLeft = int32_t(a >> 16 & 0xFF);
                v.wordRight = int32_t(a >> 8 & 0xFF);
                v.level = int32_t(a & 0xFF);
                break;
            case kObject:
                if (cb->DrawObject != nullptr) cb->DrawObject(cb, Int(b), v.attributes, Int(a), v.y, v.orientation);
                break;
            case kBeginRun:
                if (cb->BeginEmbeddedRun != nullptr) {
                    cb->BeginEmbeddedRun(cb, Int(d), Int(a), v.y, v.orientation, Int(b), Int(c));
                }
                break;
            case kEndRun:
                if (cb->EndEmbeddedRun != nullptr) cb->EndEmbeddedRun(cb);
                break;
            case kCluster:
                if (cb->Cluster != nullptr) {
                    cb->Cluster(cb, v.xLeft, v.xCenter, v.xRight, v.cursorLeft, v.cursorRight, v.wordLeft,
                                v.wordRight, v.level);
                }
                // Runs even when the Cluster callback is null, because later opcodes rely on the
                // prediction the recorder made here.
                v.AfterCluster();
                break;
            case kBoundaryOutside:
            case kBoundaryInside:
                if (cb->ClusterBoundary != nullptr) cb->ClusterBoundary(cb, op == kBoundaryInside ? 1 : 0);
                break;
            case kGlyph:
                if (cb->DrawGlyph != nullptr) cb->DrawGlyph(cb, v.font, Int(a), v.size, v.attributes, Int(b), v.y, v.orientation);
                break;
            default:  // an inline glyph id
                if (cb->DrawGlyph != nullptr) {
                    cb->DrawGlyph(cb, v.font, op - kGlyphInline, v.size, v.attributes, Int(a), v.y, v.orientation);
                }
                break;
        }
    }
}

// Walks the opcodes as the replay does, because only the opcode tells whether an operand is an
// owned attribute copy or a plain number or font pointer. The copies have to be freed before the
// arrays that hold their addresses.
void FreeDrawRecording(FontEngineAllocator* allocator, DrawRecording* rec) {
    if (rec == nullptr) return;
    if (allocator == nullptr) allocator = rec->allocator;
    int32_t next = 0;
    for (int32_t k = 0; rec->opcodes != nullptr && k < rec->opcodeCount && rec->opcodes[k] != kEnd; ++k) {
        const uint8_t op = rec->opcodes[k];
        if (op == kAttributes && next < rec->operandCount) {
            EngineFree(allocator, reinterpret_cast<void*>(uintptr_t(rec->operands[next])));
        }
        next += OperandCount(op);
    }
    EngineFree(allocator, rec->opcodes);
    EngineFree(allocator, rec->operands);
    EngineFree(allocator, rec);
}

}  // namespace fontengine
