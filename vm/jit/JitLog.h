// Where the JIT's verbose output goes: printf-style lines to a sink of the caller's choice.
#pragma once

#include <string>

namespace corvex {

class TextWriter;

class JitLog {
public:
    virtual ~JitLog() = default;
    virtual void write(const char* text) = 0;
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// Collects everything written, for tests and for callers that print later.
class StringJitLog : public JitLog {
public:
    void write(const char* text) override { text_ += text; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Writes to a VM console (the core's), where the rest of the verbose output goes.
class ConsoleJitLog : public JitLog {
public:
    explicit ConsoleJitLog(TextWriter* console) : m_console(console) {}
    void write(const char* text) override;

private:
    TextWriter* m_console;
};

}  // namespace corvex
