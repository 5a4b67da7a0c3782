// An environment variable set or cleared for one scope, its old value put back at the end: cases
// of one test program share a process, and a case leaves the process as it found it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrel::testing {

class ScopedVariable {
public:
    // A null `value` clears the variable.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedVariable(const char* name, const std::string& value) : ScopedVariable(name, value.c_str()) {}
    ~ScopedVariable() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kestrel::testing
