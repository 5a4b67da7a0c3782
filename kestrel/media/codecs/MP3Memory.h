#pragma once
#include <cstddef>

namespace codecs {

// The one place where the MP3 codec takes and returns memory; all of it is taken
// when a decoder is created, none while decoding.
void* MP3AllocData(size_t bytes);
void MP3FreeData(void* block);

}  // namespace codecs
