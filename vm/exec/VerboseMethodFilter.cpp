/*
 * Turns a comma-separated rule text into a list of method rules once, at construction, and
 * afterwards answers whether one of them admits a given method. Ranges are tested against the
 * method's number, names and patterns against its display name as UTF-8 text. The parser copies
 * the text of names and patterns and compiles the patterns; the rules only point at these, and the
 * filter's destructor releases them. A pattern that fails to compile stays in the list for
 * reporting but admits nothing.
 */
#include "vm/exec/VerboseMethodFilter.h"

// Must come before the header: PCRE2 needs the width to map its generic names, such as
// pcre2_compile, to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "vm/builtins/String.h"
#include "vm/core/TextWriter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

// Plain C text throughout: the library's other users must not find string
// instantiations of the standard library here.
namespace {
// Leaves p behind the last digit and gives 0 where there is none. Once n reaches 2^40, further
// digits are consumed but not added, so n cannot overflow.
int64_t readNumber(const char*& p) {
    int64_t n = 0;
    while (std::isdigit(uint8_t(*p))) {
        if (n < (int64_t(1) << 40)) n = n * 10 + (*p - '0');
        p++;
    }
    return n;
}

char* copyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(FixedMalloc::allocInPartition(length + 1, 0, FixedMalloc::kData));
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}
}  // namespace

VerboseMethodFilter::VerboseMethodFilter(const char* text, TextWriter& console) {
    const char* p = text ? text : "";
    while (*p) {
        if (*p == '"' || *p == ',') p++;
        if (!*p) break;
        const char* start = p;
        Rule rule;
        if (*p == '-' && std::isdigit(uint8_t(p[1]))) {
            p++;
            rule.kind = Rule::kRange;
            rule.high = readNumber(p);
        } else if (std::isdigit(uint8_t(*p))) {
            rule.kind = Rule::kRange;
            rule.low = readNumber(p);
            if (*p == '-') {
                p++;
                // "N-" reads no digits: N and above.
                if (std::isdigit(uint8_t(*p))) rule.high = readNumber(p);
            } else if (*p) {
                rule.high = rule.low;
            }
        } else if (*p == '%') {
            const char* from = ++p;
            while (*p && *p != '%') p++;
            rule.kind = Rule::kPattern;
            rule.subject = copyText(from, size_t(p - from));
            if (*p == '%') p++;
        } else {
            while (*p && *p != ',') p++;
            rule.kind = Rule::kName;
            rule.subject = copyText(start, size_t(p - start));
        }
        // An empty entry consumes nothing: in "a,,b" the second comma starts a name of no length.
        // Parsing ends there, so b is dropped while a stays.
        if (p == start) {
            // This rule never reaches m_rules, so the destructor would not free its text.
            if (rule.subject) FixedMalloc::freeInPartition(rule.subject, FixedMalloc::kData);
            console.write("warning: not able to parse verbose only rule :").write(start).write("\n");
            break;
        }
        if (rule.kind == Rule::kPattern) {
            PCRE2_SIZE offset = 0;
            rule.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.subject), std::strlen(rule.subject), PCRE2_UTF,
                                      &rule.compileError, &offset, nullptr);
        }
        console.write("verbose only for ").writeRule(&rule);
        console.write("\n");
        // The copy in the vector takes over the raw pointers; Rule has no destructor, so the local
        // one frees nothing.
        m_rules.push_back(rule);
        // Whatever follows a rule up to the next comma belongs to no rule.
        while (*p && *p != ',') p++;
    }
}

void MethodRule::print(TextWriter& w) const {
    switch (kind) {
        case kRange:
            w.write("methods processed in the range ");
            if (low) w.writeInt64(low);
            w.write("-");
            if (high > 0) w.writeInt64(high);
            break;
        case kPattern:
            if (code) {
                w.write("methods with names matching '").write(subject).write("'");
            } else {
                PCRE2_UCHAR message[256];
                pcre2_get_error_message(compileError, message, sizeof message);
                w.write("*** REGULAR EXPRESSION PARSE ERROR *** : ")
                    .write(reinterpret_cast<const char*>(message))
                    .write(" in : ")
                    .write(subject);
            }
            break;
        case kName:
            w.write("methods with a name that exactly matches '").write(subject).write("'");
            break;
    }
}

VerboseMethodFilter::~VerboseMethodFilter() {
    for (Rule& r : m_rules) {
        if (r.code) pcre2_code_free(static_cast<pcre2_code*>(r.code));
        if (r.subject) FixedMalloc::freeInPartition(r.subject, FixedMalloc::kData);
    }
}

int64_t VerboseMethodFilter::methodNumber(const MethodInfo* method) {
    const int32_t base = method->pool() ? method->pool()->methodIdBase : 0;
    // Widened to 64 bits before the sum, so a large base cannot overflow it; a base of zero or
    // less adds nothing.
    return int64_t(method->methodId()) + (base > 0 ? base : 0);
}

bool VerboseMethodFilter::accepts(const MethodInfo* method) const {
    for (const Rule& r : m_rules) {
        if (r.kind == Rule::kRange) {
            const int64_t n = methodNumber(method);
            if (n >= r.low && (r.high < 0 || n <= r.high)) return true;
            continue;
        }
        if (r.kind == Rule::kPattern && !r.code) continue;
        StringUTF8Buffer name(method->getMethodName());
        if (r.kind == Rule::kName) {
            if (std::strcmp(name.c_str(), r.subject) == 0) return true;
            continue;
        }
        pcre2_code* code = static_cast<pcre2_code*>(r.code);
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()), size_t(name.length()), 0,
                                   PCRE2_NO_UTF_CHECK, match, nullptr);
        pcre2_match_data_free(match);
        // Negative results, no match and errors alike, move on to the next rule. The options do
        // not anchor the pattern, so %foo% also admits a name with foo in its middle.
        if (rc >= 0) return true;
    }
    return false;
}

}  // namespace corvex
