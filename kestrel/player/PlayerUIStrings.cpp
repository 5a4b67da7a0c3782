/*
 * Answers the player's menu and dialog texts from two constant tables. A caller first turns a
 * language code into a row with PlayerUILanguageRow, then asks PlayerUIText for an id in that row.
 * Unknown codes fall back to row 0, whereas unknown ids and rows out of range give null, so the
 * caller must check the text it gets.
 */
#include "kestrel/player/PlayerUIStrings.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct LanguageEntry {
    const char* code;
    int32_t row;
};

// The row is stored in each entry, so the order here is free. The number of entries must match
// kLanguageRows: with fewer, the rest would have null codes, which the strcmp in the lookup cannot
// take.
const LanguageEntry kLanguages[kLanguageRows] = {
    {"en", 0},     {"cs", 1},     {"de", 2},  {"es", 3},  {"fr", 4},     {"it", 5},  {"ja", 6},  {"ko", 7},
    {"nl", 8},     {"pl", 9},     {"pt", 10}, {"ru", 11}, {"sv", 12},    {"tr", 13}, {"zh-CN", 14},
    {"zh-TW", 15}, {"da", 16},    {"pt-pt", 17}, {"nb", 18}, {"hu", 19}, {"el", 20}, {"fi", 21}, {"en-gb", 22},
    {"ar", 23},    {"he", 24},    {"sk", 25}, {"bg", 26}, {"sl", 27},    {"ro", 28}, {"hr", 29}, {"uk", 30},
    {"lv", 31},    {"lt", 32},    {"th", 33}, {"et", 34}, {"sr", 35},
};

struct UIText {
    int32_t id;
    const char* english;
};

// Sorted by id. Only the English texts exist so far; every language row
// answers them.
const UIText kTexts[] = {
    {4000, "Zoom In"},
    {4001, "Zoom Out"},
    {4002, "100%"},
    {4003, "Show All"},
    {4004, "Full Screen"},
    {4005, "Quality"},
    {4006, "Low"},
    {4007, "Medium"},
    {4008, "High"},
    {4009, "Play"},
    {4010, "Loop"},
    {4011, "Rewind"},
    {4012, "Forward"},
    {4013, "Back"},
    {4014, "Movie not loaded..."},
    {4015, "Print..."},
    {4016, "Show Redraw Regions"},
    {4017, "Debugger"},
    {4018, "Reload Movie"},
    {4019, "Settings..."},
    {4020, "Global Settings..."},
    {4021, "About Orvane Kestrel Player %s..."},
    {4022, "Undo"},
    {4023, "Cut"},
    {4024, "Copy"},
    {4025, "Paste"},
    {4026, "Delete"},
    {4027, "Select All"},
    {4028, "Open"},
    {4029, "Open in new window"},
    {4030, "Open in new tab"},
    {4031, "Copy link location"},
    {4032, "Bookmark link..."},
    {4033, "Save link as..."},
    {4034, "Copy Image"},
    {4035, "Copy Image Location"},
    {4036, "Save Image As..."},
    {4037, "Record Audio"},
    {4045, "Cancel"},
    {4046, "OK"},
    {4052,
     "A script in this movie is causing Orvane Kestrel Player to run slowly. If it continues to run, your computer "
     "may become unresponsive. Do you want to abort the script?"},
    {4053, "Yes"},
    {4054, "No"},
};

}  // namespace

int32_t PlayerUILanguageRow(const char* code) {
    if (!code) return 0;
    const char* key = code;
    // Only these exact spellings are mapped, and the comparison is case-sensitive: "en_gb" becomes
    // "en-gb" and finds row 22, but "EN" matches nothing and gives 0.
    if (!std::strcmp(code, "en-GB") || !std::strcmp(code, "en_gb")) key = "en-gb";
    if (!std::strcmp(code, "pt-PT") || !std::strcmp(code, "pt_pt")) key = "pt-pt";
    for (const LanguageEntry& e : kLanguages)
        if (!std::strcmp(e.code, key)) return e.row;
    return 0;
}

const char* PlayerUIText(int32_t id, int32_t row) {
    if (row < 0 || row >= kLanguageRows) return nullptr;
    // The binary search relies on the ids being in ascending order. It stops at the first id not
    // below the one asked for, so 4038 lands on 4045, and the comparison after it turns that into
    // null.
    auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                               [](const UIText& t, int32_t v) { return t.id < v; });
    if (it == std::end(kTexts) || it->id != id) return nullptr;
    return it->english;
}
