#pragma once
// The error an AGAL check found, with what its message needs, raised as a script Error at
// once or later (a back end's upload defers it until its own work is undone).
#include <cstdint>
#include <string>
#include <vector>

namespace corvex {
class Toplevel;
}

namespace kestrel_stage3d {

class AgalErrorSink {
public:
    // How a pending error's message arguments are made.
    enum Kind : int32_t {
        kNone = 0,
        kProgramToken = 1,         // program, token
        kProgramDetailToken = 2,   // program, detail, token
        kProgramOpcodeToken = 3,   // program, opcode, token
        kPlain = 4,                // no arguments
        kText = 5,                 // one text
        kOperand = 6,              // program, operand, token, detail
        kNativeLimit = 7,          // "vertex" or "fragment", limit, count found
    };

    // A null toplevel raises nothing: the checks then only answer false.
    AgalErrorSink(corvex::Toplevel* toplevel, bool defer);

    corvex::Toplevel* toplevel() const { return toplevel_; }
    bool defers() const { return defer_; }

    // Throws the pending error as a script Error; returns normally when nothing is pending or
    // there is no toplevel.
    void Raise();
    void SetTextError(int32_t id, std::string text);
    void SetNativeLimitError(int32_t id, int32_t limit, int32_t detected, bool vertex);

    // The validator's texts for the messages.
    void SetProgramName(const char* name) { programName_ = name ? name : ""; }
    void SetOperandName(const char* name) { operandName_ = name ? name : ""; }
    void SetTokenNumber(int32_t token) { tokenText_ = std::to_string(token); }

    // Records an error; raises it unless the sink defers. Always answers false, so a check
    // can end with `return sink->Fail(...)`.
    bool Fail(Kind kind, int32_t id, int32_t detail = 0, const char* opcodeName = nullptr);

    bool HasError() const { return kind_ != kNone; }
    int32_t ErrorId() const { return id_; }
    Kind ErrorKind() const { return kind_; }
    void Clear() { kind_ = kNone; id_ = 0; }
    // The pending error's message arguments in order, and its English text with them.
    std::vector<std::string> MessageArguments() const;
    std::string Message() const;

private:
    // Gives the texts' storage back (the sink outlives a raise in its caller's frame).
    void ReleaseText();
    corvex::Toplevel* toplevel_;
    bool defer_;
    std::string programName_;
    std::string operandName_;
    std::string tokenText_;
    Kind kind_ = kNone;
    int32_t id_ = 0;
    int32_t detail_ = 0;
    std::string opcodeName_;
    int32_t first_ = 0;
    int32_t second_ = 0;
    bool vertex_ = false;
    std::string text_;
};

}  // namespace kestrel_stage3d
