/*
 * Compares the names for a sample of type numbers by text: 29 is reserved under its own number,
 * while the tested values from 31 up to 4294967295 share "Reserved 31".
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Mpeg4AudioObjectTypeName.h"

TEST(Mpeg4AudioObjectTypeName, NamesAndOutOfRangeValues)
{
    const struct {
        uint32_t type;
        const char* name;
    } cases[] = {
        {0, "Null"},
        {1, "AAC Main"},
        {2, "AAC LC"},
        {5, "SBR"},
        {6, "AAC Scalable"},
        {20, "ER AAC scalable"},
        {28, "SinuSoidal Coding"},
        {29, "Reserved 29"},
        {31, "Reserved 31"},
        {32, "Reserved 31"},
        {4294967295u, "Reserved 31"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(Mpeg4AudioObjectTypeName(c.type)), c.name) << c.type;
}
