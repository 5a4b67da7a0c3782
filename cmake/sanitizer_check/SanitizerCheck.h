#pragma once
#include <vector>

// Inline code that the library and the program both generate: the linker keeps one copy, and
// the check shows that the sanitizers still see faults in it.
inline int sanitizerCheckReadAt(const int* p, int i) { return p[i]; }
inline int sanitizerCheckAdd(int a, int b) { return a + b; }

int sanitizerCheckLibraryRead(int index);
void sanitizerCheckLibraryFill(char* out, int count);
int sanitizerCheckLibraryElement(const std::vector<int>& v, int index);
int sanitizerCheckLibraryReadFreed();
int sanitizerCheckLibrarySum(const std::vector<int>& v);
void* sanitizerCheckLibraryLeak();
