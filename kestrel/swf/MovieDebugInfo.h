#pragma once
// What a debugged ActionScript 1/2 movie keeps of its debug information: its scripts, where
// each line's code starts, the named registers of its functions, its breakpoints and its step
// state. Knows nothing of the debugger or the interpreter: the debugger fills and asks it,
// the interpreter reaches the debugger through `agent`.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// The debugger as the interpreter sees it (defined by the interpreter); the movie only holds it.
class MovieDebugAgent;
class ScriptPlayer;

// The debugger as the movie sees it: told when the movie goes.
class MovieDebugListener {
public:
    virtual void MovieGoing(ScriptPlayer* movie) = 0;
    // The movie's own debug id was read after its debug information had arrived.
    virtual void MovieDebugIdRead(ScriptPlayer* movie) = 0;

protected:
    ~MovieDebugListener() = default;
};

// The names the debug information gives registers of the code from one offset on.
struct RegisterMap {
    int32_t offset = 0;
    std::vector<uint8_t> registers;
    std::vector<std::string> names;

    void Init(int32_t at, int32_t count);
    void Set(int32_t index, uint8_t reg, const std::string& name);
    uint8_t RegisterAt(int32_t index) const { return registers.at(size_t(index)); }
    // The first index of that name, or -1.
    int32_t IndexOf(const std::string& name) const;
    int32_t Count() const { return int32_t(registers.size()); }
};

class MovieDebugInfo {
public:
    using DebugId = std::array<uint8_t, 16>;
    struct Script {
        int32_t fileIndex = 0;
        uint32_t moduleId = 0;
        uint32_t flags = 0;
        std::string name;
        std::string source;
    };
    // A location packs a line and a file index: line << 16 | file index.
    static uint32_t Location(uint32_t fileIndex, uint32_t line) { return (line & 0xFFFF) << 16 | (fileIndex & 0xFFFF); }

    // True for "FWD" and a version of at least 6; nothing else is read.
    static bool HeaderIsValid(const uint8_t* bytes, int32_t count);
    // Reads the records after the header into the tables; `nextFileIndex` hands out the file
    // index of a module seen for the first time. Reading stops at an unknown record and at
    // the first field that is cut short (that record is not entered). False for a bad header.
    bool Read(const uint8_t* bytes, int32_t count, const std::function<int32_t()>& nextFileIndex);

    // ---- breakpoints by location; false when the movie has no code on that line
    bool SetBreakpoint(uint32_t location);
    void ClearBreakpoint(uint32_t location);
    void ClearAllBreakpoints();
    std::vector<uint32_t> BreakpointLocations() const { return {breakpointLocations.begin(), breakpointLocations.end()}; }
    bool IsBreakpointOffset(int32_t offset) const { return breakpointOffsets.count(offset) != 0; }

    // ---- stepping: 0 into, 1 out, 2 over, 3 continue, 4 resume. Sets the debugger's stop
    // reason and arms or disarms its stepping.
    void Step(int32_t command, int32_t& stopReason, bool& stepArmed);
    // Before the action at `offset` at call `depth` (1 for a frame's block): true when the
    // movie stops here; the stop's location goes to `*location`.
    bool BreakCheck(int32_t offset, int32_t depth, int32_t& stopReason, bool& stepArmed, uint32_t* location);

    // ---- lookups; -1 or 0 when there is none
    int32_t LineStartAtOrBefore(int32_t offset) const;
    int32_t LineStartAtOrAfter(int32_t offset) const;
    uint32_t LocationOf(int32_t offset) const;
    // The register names in force at the offset (the nearest map at or before it), or null.
    const RegisterMap* RegistersAt(int32_t offset) const;
    // The same within the function whose body starts at `bodyStart` (-1: not a function): a
    // map before the body names another function's registers.
    const RegisterMap* FunctionRegistersAt(int32_t offset, int32_t bodyStart) const;
    // False only when both ids are known and differ.
    bool DebugIdsAgree() const { return !hasMovieId || !hasInfoId || movieId == infoId; }
    int32_t LineEntryCount() const { return int32_t(offsetLines.size()); }

    // ---- where execution is, by script and line: a change of line is seen by comparing the
    // position last looked at with the one set since. Both are empty (-1) until set.
    struct Position {
        int32_t fileIndex = -1;
        int32_t line = -1;
        bool operator==(const Position&) const = default;
    };
    static Position PositionOf(uint32_t location) { return {int32_t(location & 0xFFFF), int32_t(location >> 16)}; }
    void SetDebugPosition(const Position& at) { currentPosition = at; }
    // True when the position set since the last call differs from the one seen then.
    bool DebugPositionChanged();

    std::map<int32_t, Script> scripts;         // by file index
    std::map<uint32_t, int32_t> modules;       // module id -> file index
    std::map<uint32_t, std::set<int32_t>> lineOffsets;
    std::map<int32_t, uint32_t> offsetLines;   // code offset -> location
    std::map<int32_t, RegisterMap> registerMaps;
    std::set<int32_t> breakpointOffsets;
    std::set<uint32_t> breakpointLocations;
    int32_t stepDepth = 0;
    int32_t savedStepDepth = 0;
    Position lastPosition;
    Position currentPosition;
    DebugId movieId{};
    DebugId infoId{};
    bool hasMovieId = false;
    bool hasInfoId = false;
    // The debug information as it arrived, and whether its movie's record was reported.
    std::vector<uint8_t> bytes;
    bool swfInfoSent = false;
    // Set while a debugger watches the movie; the interpreter asks it at each action, the
    // movie tells the listener when it goes.
    MovieDebugAgent* agent = nullptr;
    MovieDebugListener* listener = nullptr;

private:
    int32_t FileIndexOf(uint32_t moduleId, const std::function<int32_t()>& nextFileIndex);
};
