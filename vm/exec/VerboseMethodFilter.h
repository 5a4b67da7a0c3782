// Restricts verbose traces to chosen methods. The rule text is a comma-separated list:
// "-N" (methods numbered up to N), "N-M", "N-" or "N" (a range; a lone N at the end of
// the text means N and above, elsewhere exactly N), "%pattern%" (display names matching
// a regular expression), or a display name to match exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvex {

class MethodInfo;
class TextWriter;

// One parsed rule of the list; its filter owns the pattern code and the text.
struct MethodRule {
    enum Kind { kRange, kPattern, kName } kind = kRange;
    int64_t low = 0;    // 0: no lower bound (method numbers start at 0)
    int64_t high = -1;  // -1: no upper bound; 0 is a bound like any other
    void* code = nullptr;      // compiled pattern; null accepts nothing
    int compileError = 0;      // why the pattern did not compile
    char* subject = nullptr;   // the pattern or the name

    // The rule as the console reports it.
    void print(TextWriter& w) const;
};

class VerboseMethodFilter {
public:
    // Parses the text, reporting each rule (and text that gives none) on the writer.
    VerboseMethodFilter(const char* text, TextWriter& console);
    ~VerboseMethodFilter();
    VerboseMethodFilter(const VerboseMethodFilter&) = delete;
    VerboseMethodFilter& operator=(const VerboseMethodFilter&) = delete;

    bool accepts(const MethodInfo* method) const;
    size_t ruleCount() const { return m_rules.size(); }
    const MethodRule& rule(size_t i) const { return m_rules[i]; }

private:
    using Rule = MethodRule;
    static int64_t methodNumber(const MethodInfo* method);

    std::vector<MethodRule> m_rules;
};

}  // namespace corvex
