#pragma once
// Decoding of the SBR and parametric-stereo Huffman books.
#include <cstdint>

#include "kestrel/media/codecs/AacBitReader.h"
#include "kestrel/media/codecs/SbrStandardTables.h"

namespace codecs {

namespace sbr {

// One symbol of a book. A reader past its end gives one bits, which end at a
// leaf of every book, so the walk always ends.
int32_t DecodeSbrHuffman(sbrdata::HuffmanBookId book, SbrBitReader& reader);

}  // namespace sbr

}  // namespace codecs
