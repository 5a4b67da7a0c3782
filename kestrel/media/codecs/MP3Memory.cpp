#include "kestrel/media/codecs/MP3Memory.h"

#include <cstdlib>

void* MP3AllocData(size_t bytes) { return std::malloc(bytes); }

void MP3FreeData(void* block) { std::free(block); }
