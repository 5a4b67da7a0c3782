// Seeds one fault of each kind the sanitizer build has to report, in code of ours that shares
// inline and template code with a library, and in a test folder's own code (see
// KestrelSanitizerCheck.cmake).
#include <climits>
#include <cstdio>
#include <cstring>

#include "cmake/sanitizer_check/SanitizerCheck.h"

static void* gSanitizerCheckKept;

__attribute__((noinline)) static int sanitizerCheckProgramAdd(int a, int b) { return a + b; }

// Through a pointer, which the bounds check of arrays does not follow.
__attribute__((noinline)) static int sanitizerCheckProgramWrite(int index) {
    char buffer[8] = {};
    char* p = buffer;
    p[index] = 1;
    return buffer[0];
}

__attribute__((noinline)) static int sanitizerCheckProgramIndex(int index) {
    char buffer[8] = {};
    buffer[index] = 1;
    return buffer[0];
}

int main(int argc, char** argv) {
    // The program's object carries its own copies of the shared inline and template code.
    int local[4] = {};
    std::vector<int> v(4);
    std::printf("%d %d\n", sanitizerCheckReadAt(local, 0), v[0]);
    const char* which = argc > 1 ? argv[1] : "";
    if (!std::strcmp(which, "heap-overflow")) return sanitizerCheckLibraryRead(4);
    if (!std::strcmp(which, "signed-overflow")) return sanitizerCheckAdd(INT_MAX, argc);
    if (!std::strcmp(which, "stack-overflow")) {
        char buffer[8];
        sanitizerCheckLibraryFill(buffer, 9);
        return buffer[0];
    }
    if (!std::strcmp(which, "vector-overflow")) {
        std::vector<int> w(4);
        w.shrink_to_fit();
        return sanitizerCheckLibraryElement(w, 6);
    }
    if (!std::strcmp(which, "use-after-free")) return sanitizerCheckLibraryReadFreed();
    if (!std::strcmp(which, "overflow-in-lambda")) return sanitizerCheckLibrarySum({INT_MAX, argc});
    if (!std::strcmp(which, "leak")) {
        gSanitizerCheckKept = sanitizerCheckLibraryLeak();
        gSanitizerCheckKept = nullptr;
        return 0;
    }
    if (!std::strcmp(which, "overflow-in-program")) return sanitizerCheckProgramAdd(INT_MAX, argc);
    if (!std::strcmp(which, "stack-overflow-in-program")) return sanitizerCheckProgramWrite(argc + 6);
    if (!std::strcmp(which, "index-in-program")) return sanitizerCheckProgramIndex(argc + 6);
    std::printf("no such fault: %s\n", which);
    return 2;
}
