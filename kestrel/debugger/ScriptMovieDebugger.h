#pragma once
// Where the agent's movie operations go for ActionScript 3 movies, whose debug information
// is in their byte code: the script machine's debugger takes them through this. Until one is
// connected the agent answers as for movies that have no code at the location.
#include <cstdint>
#include <string>

class DataRecorder;

class ScriptMovieDebugger {
public:
    virtual ~ScriptMovieDebugger() = default;
    // By file index and line; true when a movie of the machine has code there.
    virtual bool SetBreakpoint(uint32_t fileIndex, uint32_t line) = 0;
    virtual void ClearBreakpoint(uint32_t fileIndex, uint32_t line) = 0;
    virtual void ClearAllBreakpoints() = 0;
    // Whether the machine is stopped in code of one of its movies.
    virtual bool IsStopped() = 0;
    // The step commands of the agent: 0 into, 1 out, 2 over, 4 resume.
    virtual void Step(int32_t command) = 0;
    // Writes the variable records of a value request; false leaves the request to the agent.
    virtual bool WriteValue(DataRecorder& out, uint64_t id, const std::string& name, uint32_t flags) = 0;
    // A variable request with the debugger's value text; false leaves it to the agent.
    virtual bool SetVariable(uint64_t id, const std::string& name, const std::string& text, const std::string& type) = 0;
};
