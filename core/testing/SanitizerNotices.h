// What a program wrote to standard error, less the notices a sanitizer's runtime adds to it in
// the sanitizer build: lines that start with "==<pid>==", such as the symbolizer's warnings when
// it cannot be started. Its error reports ("==<pid>==ERROR: ...", and the lines of the report
// that follow, which carry no prefix) stay, so a test that expects nothing still sees them.
#pragma once

#include <cctype>
#include <string>

namespace kestrel::testing {

inline bool IsSanitizerNotice(const std::string& line) {
    if (line.size() < 5 || line.compare(0, 2, "==") != 0) return false;
    size_t at = 2;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == 2 || line.compare(at, 2, "==") != 0) return false;
    return line.compare(at + 2, 6, "ERROR:") != 0;
}

inline std::string WithoutSanitizerNotices(const std::string& text) {
    std::string kept;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        if (!IsSanitizerNotice(line)) kept += line;
        start = end;
    }
    return kept;
}

}  // namespace kestrel::testing
