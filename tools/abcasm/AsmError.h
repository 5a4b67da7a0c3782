// A fault in assembler source, with the place where it was found.
#pragma once

#include <stdexcept>
#include <string>

namespace abcasm {

class AsmError : public std::runtime_error {
public:
    AsmError(const std::string& file, int line, int column, const std::string& message)
        : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message),
          file(file), line(line), column(column), message(message) {}
    std::string file;
    int line;
    int column;
    std::string message;
};

}  // namespace abcasm
