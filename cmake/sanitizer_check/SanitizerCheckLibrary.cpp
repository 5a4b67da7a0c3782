/*
 * Gives the check's program small functions compiled in a separate library, some sharing inline
 * code with it, so that a sanitizer report shows library code is instrumented too.
 */
#include <cstring>
#include <numeric>

#include "cmake/sanitizer_check/SanitizerCheck.h"

int sanitizerCheckLibraryRead(int index) {
    int* a = new int[4]();
    int r = sanitizerCheckReadAt(a, index);
    delete[] a;
    return r;
}

// Writes the range twice, through memset and through the loop's own stores.
void sanitizerCheckLibraryFill(char* out, int count) {
    std::memset(out, 1, size_t(count));
    for (int i = 0; i < count; i++) out[i] = 2;
}

int sanitizerCheckLibraryElement(const std::vector<int>& v, int index) { return v[size_t(index)]; }

int sanitizerCheckLibraryReadFreed() {
    int* a = new int[4]();
    delete[] a;
    return sanitizerCheckReadAt(a, 1);
}

// Our lambda, called from a standard-library template: it keeps its checks.
int sanitizerCheckLibrarySum(const std::vector<int>& v) {
    return std::accumulate(v.begin(), v.end(), 0, [](int a, int b) { return a + b; });
}

void* sanitizerCheckLibraryLeak() { return new int[8](); }
