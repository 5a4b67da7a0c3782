/*
 * Maps quality names to level and flags through one table, and maps a level back to a name.
 */
#include "kestrel/swf/RenderQuality.h"

#include <strings.h>

namespace {

struct QualityRow {
    const char* name;
    RenderQuality quality;
};

constexpr QualityRow kQualityRows[] = {
    {"LOW", {0, false, false, false}},         {"MEDIUM", {1, false, false, false}},
    {"HIGH", {2, false, false, false}},        {"AUTOLOW", {0, true, false, false}},
    {"AUTOMEDIUM", {1, true, false, false}},   {"AUTOHIGH", {2, true, false, false}},
    {"BEST", {2, false, true, false}},         {"8X8", {3, false, true, false}},
    {"16X16", {4, false, true, false}},        {"8X8LINEAR", {3, false, true, true}},
    {"16X16LINEAR", {4, false, true, true}},
};

}  // namespace

bool RenderQuality::SetByName(const char* name)
{
    if (!name)
        return false;
    for (const QualityRow& row : kQualityRows) {
        // The whole value is replaced, so no flag outlives a change: "LOW" after "AUTOHIGH" also
        // clears autoQuality.
        if (strcasecmp(name, row.name) == 0) {
            *this = row.quality;
            return true;
        }
    }
    return false;
}

const char* RenderQuality::Name() const
{
    // Automatic and linear modes are not told apart here: "AUTOHIGH" reads back as "HIGH" and
    // "8X8LINEAR" as "8X8". At level 2 the best flag picks the name.
    switch (level) {
    case 0:
        return "LOW";
    case 1:
        return "MEDIUM";
    case 2:
        return best ? "BEST" : "HIGH";
    case 3:
        return "8X8";
    case 4:
        return "16X16";
    default:
        return nullptr;
    }
}
