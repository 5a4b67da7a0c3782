#include "core/Mpeg4AudioObjectTypeName.h"

namespace {

constexpr uint32_t kLastObjectType = 31;

// The spellings are the stored ones ("AAC Scalable" beside "ER AAC scalable").
const char* const kObjectTypeNames[kLastObjectType + 1] = {
    "Null",
    "AAC Main",
    "AAC LC",
    "AAC SSR",
    "AAC LTP",
    "SBR",
    "AAC Scalable",
    "TwinVQ",
    "CELP",
    "HVXC",
    "Reserved 10",
    "Reserved 11",
    "TTSI",
    "Main synthetic",
    "Wavetable synthesis",
    "General MIDI",
    "Algorithmic synthesis and audio FX",
    "ER AAC LC",
    "Reserved 18",
    "ER AAC LTP",
    "ER AAC scalable",
    "ER TwinVQ",
    "ER BSAC",
    "ER LD",
    "ER CELP",
    "ER HVXC",
    "ER HILN",
    "ER parametric",
    "SinuSoidal Coding",
    "Reserved 29",
    "Reserved 30",
    "Reserved 31",
};

}  // namespace

const char* Mpeg4AudioObjectTypeName(uint32_t objectType)
{
    return kObjectTypeNames[objectType < kLastObjectType ? objectType : kLastObjectType];
}
