#pragma once
// The two table-driven machines that find word boundaries and line-break opportunities in a
// run of characters. The caller classifies each position and receives the reports; the
// machines keep nothing between runs.
#include <cstdint>

namespace fontengine {

constexpr int kBreakKindFirst = 1;
constexpr int kBreakKindSecond = 2;

// Callers embed this record first in one of their own.
struct BreakClassifier {
    // The word-break class (Word_Break numbering) or line-break class (Line_Break numbering)
    // of the element at position.
    uint32_t (*ClassAt)(BreakClassifier* classifier, int32_t position);
    void (*Report)(BreakClassifier* classifier, int32_t position, int kind);
};

// Both walk the positions first..end, end included (end reads as the end column).
void RunWordBreakMachine(int32_t first, int32_t end, BreakClassifier* classifier);
void RunLineBreakMachine(int32_t first, int32_t end, BreakClassifier* classifier);

}  // namespace fontengine
