/*
 * Turns a stream of debug records into ordered maps, keyed by code offset or by packed location,
 * and answers breakpoint, step and register questions from them. Read comes first, because a
 * breakpoint is accepted only on a line whose code offsets are already in the tables. Step then
 * turns a command into a depth limit, and BreakCheck tests each action against the breakpoints and
 * that limit. The stop reason and the armed flag belong to the caller and are passed by reference
 * through both.
 */
#include "kestrel/swf/MovieDebugInfo.h"

#include <cstring>

namespace {

// Record kinds of the debug information.
enum SwdRecord : uint32_t {
    kRecordScript = 0,
    kRecordLine = 1,
    kRecordBreakpoint = 2,
    kRecordDebugId = 3,
    kRecordRegisters = 5,
};
constexpr int32_t kSwdHeaderSize = 4;
constexpr uint8_t kSwdFirstVersion = 6;

// Little-endian fields that report being cut short instead of reading past the end.
class SwdReader {
public:
    // `count` must not be negative; Read ensures this by checking the header length first.
    SwdReader(const uint8_t* bytes, int32_t count) : p_(bytes), end_(bytes + count) {}
    bool AtEnd() const { return p_ >= end_; }
    bool U8(uint8_t* v) {
        if (end_ - p_ < 1) return false;
        *v = *p_++;
        return true;
    }
    bool U32(uint32_t* v) {
        // The length is tested before anything moves, so a failed read leaves the position where
        // it was.
        if (end_ - p_ < 4) return false;
        *v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        p_ += 4;
        return true;
    }
    bool Str(std::string* s) {
        // The search is bounded by the bytes left, so a string without its terminator fails
        // instead of running on.
        const void* zero = std::memchr(p_, 0, size_t(end_ - p_));
        if (!zero) return false;
        const uint8_t* z = static_cast<const uint8_t*>(zero);
        s->assign(reinterpret_cast<const char*>(p_), size_t(z - p_));
        p_ = z + 1;
        return true;
    }
    bool Bytes(uint8_t* out, int32_t n) {
        if (end_ - p_ < n) return false;
        std::memcpy(out, p_, size_t(n));
        p_ += n;
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

}  // namespace

// ---- RegisterMap

void RegisterMap::Init(int32_t at, int32_t count) {
    offset = at;
    // A negative count gives an empty map. Both vectors keep the same length, so the one bounds
    // check in Set covers both.
    registers.assign(size_t(count > 0 ? count : 0), 0);
    names.assign(registers.size(), std::string());
}

void RegisterMap::Set(int32_t index, uint8_t reg, const std::string& name) {
    if (index < 0 || index >= Count()) return;
    registers[size_t(index)] = reg;
    names[size_t(index)] = name;
}

int32_t RegisterMap::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return int32_t(i);
    return -1;
}

// ---- reading

bool MovieDebugInfo::HeaderIsValid(const uint8_t* data, int32_t count) {
    // The length test has to precede the compare and the read of `data[3]`.
    return data && count >= kSwdHeaderSize && std::memcmp(data, "FWD", 3) == 0 && data[3] >= kSwdFirstVersion;
}

// `nextFileIndex` is called only for a module not met before, whichever record kind names it
// first; later records reuse the stored index.
int32_t MovieDebugInfo::FileIndexOf(uint32_t moduleId, const std::function<int32_t()>& nextFileIndex) {
    auto it = modules.find(moduleId);
    if (it != modules.end()) return it->second;
    const int32_t index = nextFileIndex();
    modules.emplace(moduleId, index);
    return index;
}

bool MovieDebugInfo::Read(const uint8_t* data, int32_t count, const std::function<int32_t()>& nextFileIndex) {
    if (!HeaderIsValid(data, count)) return false;
    SwdReader r(data + kSwdHeaderSize, count - kSwdHeaderSize);
    while (!r.AtEnd()) {
        uint32_t kind = 0;
        if (!r.U32(&kind)) break;
        if (kind == kRecordScript) {
            uint32_t module = 0, flags = 0;
            std::string name, source;
            if (!r.U32(&module) || !r.U32(&flags) || !r.Str(&name) || !r.Str(&source)) break;
            const int32_t index = FileIndexOf(module, nextFileIndex);
            // The first script record for a file index wins; a repeated one is read past and
            // dropped.
            if (!scripts.count(index)) scripts[index] = Script{index, module, flags, std::move(name), std::move(source)};
        } else if (kind == kRecordLine) {
            uint32_t module = 0, line = 0, offset = 0;
            if (!r.U32(&module) || !r.U32(&line) || !r.U32(&offset)) break;
            const uint32_t location = Location(uint32_t(FileIndexOf(module, nextFileIndex)), line);
            // A line may own several code offsets, while an offset keeps one location, that of the
            // last record naming it.
            lineOffsets[location].insert(int32_t(offset));
            offsetLines[int32_t(offset)] = location;
        } else if (kind == kRecordBreakpoint) {
            uint32_t packed = 0;
            if (!r.U32(&packed)) break;
            SetBreakpoint(Location(uint32_t(FileIndexOf(packed & 0xFFFF, nextFileIndex)), packed >> 16));
        } else if (kind == kRecordDebugId) {
            DebugId id{};
            if (!r.Bytes(id.data(), int32_t(id.size()))) break;
            infoId = id;
            hasInfoId = true;
        } else if (kind == kRecordRegisters) {
            uint32_t offset = 0;
            uint8_t n = 0;
            if (!r.U32(&offset) || !r.U8(&n)) break;
            RegisterMap map;
            map.Init(int32_t(offset), n);
            bool whole = true;
            for (int32_t i = 0; i < n && whole; ++i) {
                uint8_t reg = 0;
                std::string name;
                whole = r.U8(&reg) && r.Str(&name);
                map.Set(i, reg, name);
            }
            if (!whole) break;
            // Entered only once all `n` names were read; a later map for the same offset replaces
            // this one.
            registerMaps[int32_t(offset)] = std::move(map);
        } else {
            break;
        }
    }
    // Also true after an early stop: the records read up to there stay in the tables.
    return true;
}

// ---- breakpoints

bool MovieDebugInfo::SetBreakpoint(uint32_t location) {
    auto it = lineOffsets.find(location);
    if (it == lineOffsets.end() || it->second.empty()) return false;
    // Each offset where the line's code starts gets the breakpoint, so the line stops whichever of
    // them is reached.
    breakpointOffsets.insert(it->second.begin(), it->second.end());
    breakpointLocations.insert(location);
    return true;
}

void MovieDebugInfo::ClearBreakpoint(uint32_t location) {
    if (auto it = lineOffsets.find(location); it != lineOffsets.end())
        for (int32_t offset : it->second) breakpointOffsets.erase(offset);
    breakpointLocations.erase(location);
}

void MovieDebugInfo::ClearAllBreakpoints() {
    breakpointOffsets.clear();
    breakpointLocations.clear();
}

// ---- stepping

void MovieDebugInfo::Step(int32_t command, int32_t& stopReason, bool& stepArmed) {
    // `stepDepth` is the deepest call depth that may stop, 0 meaning no depth limit. After a stop
    // at depth 3, "out" lowers it to 2 and "over" leaves it at 3; "continue" sets 0 and disarms,
    // which leaves only breakpoints.
    switch (command) {
    case 0:
    case 3: stepDepth = 0; break;
    case 1:
        if (stepDepth > 1) --stepDepth;
        break;
    case 2:
        if (stepDepth == 0) stepDepth = 1;
        break;
    // Takes back the limit that was in force before the last stop, undoing the overwrite in
    // BreakCheck.
    case 4: stepDepth = savedStepDepth; break;
    default: return;
    }
    stopReason = 0;
    stepArmed = command <= 2;
}

// A breakpoint is tested first and overrides a pending stop reason. A positive `stepDepth` is
// compared with the depth even when `stepArmed` is false.
bool MovieDebugInfo::BreakCheck(int32_t offset, int32_t depth, int32_t& stopReason, bool& stepArmed, uint32_t* location) {
    uint32_t at = 0;
    if (IsBreakpointOffset(offset)) {
        stopReason = 1;
        at = LocationOf(offset);
    } else if ((stepDepth <= 0 && stepArmed) || (stepDepth > 0 && depth <= stepDepth)) {
        // Reason 3 stops at any offset and reports the nearest line start before it, else after
        // it, else 0. Other reasons stop only exactly at a line start.
        if (stopReason == 3) {
            int32_t start = LineStartAtOrBefore(offset);
            if (start < 0) start = LineStartAtOrAfter(offset);
            at = start < 0 ? 0 : offsetLines[start];
        } else {
            auto it = offsetLines.find(offset);
            if (it == offsetLines.end()) return false;
            at = it->second;
            if (stopReason == 0) stopReason = 5;
        }
    } else {
        return false;
    }
    // The limit is saved before the depth of this stop replaces it; the next "out" or "over"
    // counts from that depth.
    savedStepDepth = stepDepth;
    stepDepth = depth;
    stepArmed = false;
    if (location) *location = at;
    return true;
}

// ---- position

bool MovieDebugInfo::DebugPositionChanged() {
    const bool changed = !(currentPosition == lastPosition);
    // Looking consumes the change: a second call without a new position returns false.
    lastPosition = currentPosition;
    return changed;
}

// ---- lookups

int32_t MovieDebugInfo::LineStartAtOrBefore(int32_t offset) const {
    // With line starts at 10 and 20, offset 20 gives 20, 19 gives 10 and 9 gives -1.
    auto it = offsetLines.upper_bound(offset);
    if (it == offsetLines.begin()) return -1;
    return (--it)->first;
}

int32_t MovieDebugInfo::LineStartAtOrAfter(int32_t offset) const {
    auto it = offsetLines.lower_bound(offset);
    return it == offsetLines.end() ? -1 : it->first;
}

uint32_t MovieDebugInfo::LocationOf(int32_t offset) const {
    const int32_t start = LineStartAtOrBefore(offset);
    return start < 0 ? 0 : offsetLines.at(start);
}

const RegisterMap* MovieDebugInfo::FunctionRegistersAt(int32_t offset, int32_t bodyStart) const {
    const RegisterMap* map = bodyStart >= 0 ? RegistersAt(offset) : nullptr;
    // With the nearest map at 40 and a body starting at 60 the result is null.
    return map && map->offset >= bodyStart ? map : nullptr;
}

const RegisterMap* MovieDebugInfo::RegistersAt(int32_t offset) const {
    auto it = registerMaps.upper_bound(offset);
    if (it == registerMaps.begin()) return nullptr;
    return &(--it)->second;
}
