/*
 * Chooses the cut-offs for a font in two stages: FindCsmTableForFont picks a table from the
 * movie's list or the built-in one, then that table's FindRows picks the rows around a pixel size
 * and may turn to the built-in table of the same name. LoadBuiltin fills a list from the static
 * rows below; SetMovieCsmRows fills a movie's list, which MovieCsmTables creates and hands to the
 * movie. The pointers given out belong to those lists, and row pointers last only until that
 * table's rows are replaced.
 */
#include "kestrel/text/render/CsmTables.h"

#include <initializer_list>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"

namespace {

// Built-in rows: size in points, inside and outside cut-off.
struct BuiltinRow {
    float points, inside, outside;
};
using Rows = std::initializer_list<BuiltinRow>;
struct RowSet {
    Rows dark, light;
    // Affects only the order in which LoadBuiltin stores the two colours; Bracket filters by
    // colour, so the rows it finds are the same either way.
    bool lightFirst = false;
};

const RowSet kA{{{16, 0.5f, -0.56f}, {32, 0.8f, -0.8f}, {16, 0.5f, -0.56f}, {32, 0.8f, -0.8f}},
                {{16, 0.5f, -0.56f}, {32, 0.8f, -0.8f}, {16, 0.5f, -0.56f}, {32, 0.8f, -0.8f}},
                true};
// Named because kB and kQ both use it. Copying an initializer_list shares its array instead of
// copying the rows, so the array must live as long as the sets do, as it does here at namespace
// scope.
const Rows kLightB{{6, 0.075f, -0.675f}, {9, 0.255f, -0.595f}, {12, 0.4f, -0.54f}, {20, 0.65f, -0.55f}};
const Rows kLightC{{6, 0.075f, -0.675f}, {9, 0.305f, -0.545f}, {12, 0.44f, -0.5f}, {20, 0.65f, -0.55f}};
const RowSet kB{{{6, 0.304f, -0.405f}, {8, 0.373f, -0.407f}, {9, 0.56f, -0.42f}, {13, 0.56f, -0.42f}, {20, 0.61f, -0.47f}},
                kLightB};
const RowSet kC{{{6, 0.436f, -0.44f}, {8, 0.494f, -0.43f}, {9, 0.56f, -0.42f}, {13, 0.56f, -0.42f}, {20, 0.61f, -0.47f}},
                kLightC};
const RowSet kD{{{6, 0.316f, -0.416f}, {12, 0.516f, -0.416f}, {20, 0.65f, -0.55f}},
                {{6, 0.065f, -0.685f}, {9, 0.155f, -0.695f}, {12, 0.32f, -0.62f}, {20, 0.55f, -0.65f}}};
const RowSet kE{{{6, 0.56f, -0.42f}, {12, 0.56f, -0.42f}, {20, 0.61f, -0.47f}},
                {{6, 0.175f, -0.575f}, {9, 0.455f, -0.395f}, {12, 0.52f, -0.42f}, {20, 0.65f, -0.55f}}};
const RowSet kF{{{6, 0.77f, -0.29f}, {12, 0.54f, -0.44f}, {20, 0.65f, -0.55f}},
                {{6, 0.393f, -0.473f}, {12, 0.498f, -0.443f}, {20, 0.695f, -0.637f}}};
const RowSet kG{{{6, 0.336f, -0.485f}, {12, 0.54f, -0.44f}, {20, 0.65f, -0.55f}},
                {{6, 0.105f, -0.765f}, {9, 0.195f, -0.835f}, {12, 0.32f, -0.76f}, {20, 0.4f, -0.8f}}};
const RowSet kH{{{6, 0.25f, -0.53f}, {9, 0.2f, -0.44f}, {10, 0.238f, -0.438f}, {20, 0.4f, -0.6f}},
                {{6, 0.075f, -0.825f}, {9, 0.025f, -0.825f}, {12, 0.12f, -0.82f}, {20, 0.34f, -0.86f}}};
const RowSet kI{{{6, 0.33f, -0.45f}, {12, 0.53f, -0.43f}, {20, 0.65f, -0.55f}},
                {{6, 0.035f, -0.715f}, {9, 0.115f, -0.735f}, {12, 0.29f, -0.65f}, {20, 0.54f, -0.66f}}};
const RowSet kJ{{{6, 0.365f, -0.415f}, {12, 0.53f, -0.43f}, {20, 0.65f, -0.55f}}, kLightC};
const RowSet kK{{{6, 0.336f, -0.485f}, {10, 0.238f, -0.438f}, {20, 0.4f, -0.6f}},
                {{6, 0.01f, -0.781f}, {10, 0.059f, -0.824f}, {20, 0.34f, -0.86f}}};
const RowSet kL{{{6, 0.56f, -0.5f}, {8, 0.56f, -0.5f}, {9, 0.55f, -0.48f}, {10, 0.575f, -0.475f}, {20, 0.65f, -0.55f}},
                {{6, 0.025f, -0.725f}, {9, 0.155f, -0.895f}, {12, 0.235f, -0.815f}, {20, 0.41f, -0.79f}}};
const RowSet kM{{{6, 0.315f, -0.465f}, {12, 0.53f, -0.43f}, {20, 0.65f, -0.55f}},
                {{6, 0.025f, -0.725f}, {6, 0.105f, -0.745f}, {12, 0.18f, -0.76f}, {20, 0.41f, -0.79f}}};
const RowSet kN{{{6, 0.373f, -0.407f}, {8, 0.49f, -0.39f}, {9, 0.56f, -0.42f}, {13, 0.56f, -0.42f}, {20, 0.61f, -0.47f}},
                {{6, 0.075f, -0.675f}, {9, 0.255f, -0.595f}, {12, 0.39f, -0.55f}, {20, 0.65f, -0.55f}}};
const RowSet kO{{{6, 0.77f, -0.29f}, {20, 0.77f, -0.29f}},
                {{6, 0.075f, -0.675f}, {9, 0.45f, -0.405f}, {12, 0.57f, -0.37f}, {20, 0.7f, -0.5f}}};
const RowSet kP{{{6, 0.337f, -0.437f}, {12, 0.53f, -0.43f}, {20, 0.65f, -0.55f}},
                {{6, 0.015f, -0.735f}, {9, 0.065f, -0.785f}, {12, 0.21f, -0.73f}, {20, 0.32f, -0.88f}}};
const RowSet kQ{{{6, 0.42f, -0.36f}, {8, 0.49f, -0.39f}, {9, 0.56f, -0.42f}, {13, 0.56f, -0.42f}, {20, 0.61f, -0.47f}},
                kLightB};

struct BuiltinEntry {
    const RowSet* rows;
    const char* name;
    int32_t style;
};

// Styles here are 0 and 2 only, so a bold or bold italic font finds no match by style in this list
// and reaches its row set through the later search with style 0. Names must match exactly, letter
// case included.
const BuiltinEntry kBuiltin[] = {
    {&kA, "default", 0},
    {&kB, "Andale Mono IPA", 0},
    {&kC, "Arial", 0},
    {&kC, "Arial Italic", 0},
    {&kD, "Arial", 2},
    {&kE, "Arial Black", 0},
    {&kB, "Bell MT", 0},
    {&kF, "Bernard MT Condensed", 0},
    {&kG, "Bodoni MT", 0},
    {&kC, "Bookman OS", 0},
    {&kB, "Calisto MT", 0},
    {&kH, "Castellar", 0},
    {&kG, "Centaur", 0},
    {&kI, "Century Gothic", 0},
    {&kC, "Century Schoolbook", 0},
    {&kB, "Colona MT", 0},
    {&kJ, "Comic Sans MS", 0},
    {&kH, "Courier New", 0},
    {&kK, "Curlz MT", 0},
    {&kG, "Engravers MT", 0},
    {&kG, "Felix Titling", 0},
    {&kG, "Footlight MT Light", 0},
    {&kE, "Forte", 0},
    {&kG, "Garamond", 0},
    {&kL, "Georgia", 0},
    {&kM, "Georgia", 2},
    {&kC, "Gill Sans MT", 0},
    {&kN, "Helvetica", 0},
    {&kO, "Impact", 0},
    {&kG, "Imprint MT Shadow", 0},
    {&kC, "Lucida Console", 0},
    {&kC, "Lucida Sans Regular", 0},
    {&kE, "Matura MT Script Capitals", 0},
    {&kC, "OCR A Extended", 0},
    {&kC, "Old English Text MT", 0},
    {&kC, "Onyx", 0},
    {&kG, "Palace Script MT", 0},
    {&kG, "Perpetua", 0},
    {&kH, "Perpetua Titling MT Light", 0},
    {&kC, "Rockwell", 0},
    {&kE, "Script MT Bold", 0},
    {&kC, "Tahoma", 0},
    {&kG, "Times New Roman", 0},
    {&kP, "Times New Roman", 2},
    {&kQ, "Trebuchet MS", 0},
    {&kC, "Tw Cen MT", 0},
    {&kB, "Verdana", 0},
    {&kE, "Webdings", 0},
    {&kE, "Windgdings", 0},
};
static_assert(sizeof kBuiltin / sizeof kBuiltin[0] == 49);

// Points to pixels.
constexpr float kPointsToPixels = 1.3333334f;

// Appends to table->rows, which must already exist. The weight and reserved fields keep their
// CsmRow defaults.
void AddRows(CsmFontTable* table, const Rows& rows, uint32_t colorType)
{
    for (const BuiltinRow& r : rows) {
        CsmRow row;
        // Lookups compare pixel sizes, so points are converted once here: 9 points is stored as 12
        // pixels, 12 points as 16.
        row.fontSize = r.points * kPointsToPixels;
        row.colorType = colorType;
        row.insideCutoff = r.inside;
        row.outsideCutoff = r.outside;
        table->rows->push_back(row);
    }
}

// Narrows *low and *high from whatever they hold on entry, so the caller sets them to null first.
// With the dark rows of kC (8, 10.67, 12, 17.33 and 26.67 pixels) and x = 14, low ends at the 12
// pixel row and high at the 17.33 one; at x = 7 low stays null and high is the 8 pixel row.
void Bracket(const CsmFontTable& t, uint32_t colorType, float x, const CsmRow** low, const CsmRow** high)
{
    if (!t.rows)
        return;
    // Every row is visited because nothing keeps the rows sorted: a script's rows stay in the
    // order given.
    for (const CsmRow& r : *t.rows) {
        if (r.colorType != colorType)
            continue;
        if (r.fontSize <= x) {
            if (!*low || r.fontSize >= (*low)->fontSize)
                *low = &r;
        } else if (!*high || r.fontSize < (*high)->fontSize) {
            *high = &r;
        }
    }
}

} // namespace

void CsmTableList::LoadBuiltin()
{
    // A list that already has an entry is left alone, so a second call adds no duplicates.
    if (!entries.empty())
        return;
    for (const BuiltinEntry& e : kBuiltin) {
        auto table = std::make_unique<CsmFontTable>();
        table->fontName = e.name;
        table->fontStyle = e.style;
        // Made before AddRows, which dereferences it.
        table->rows = std::make_unique<std::vector<CsmRow>>();
        if (e.rows->lightFirst) {
            AddRows(table.get(), e.rows->light, CsmRow::kLight);
            AddRows(table.get(), e.rows->dark, CsmRow::kDark);
        } else {
            AddRows(table.get(), e.rows->dark, CsmRow::kDark);
            AddRows(table.get(), e.rows->light, CsmRow::kLight);
        }
        entries.push_back(std::move(table));
    }
}

const CsmFontTable* CsmTableList::Find(const std::string& name, int32_t style) const
{
    // A candidate only: an exact match may still follow it in the list, so the search goes on to
    // the end before this is returned.
    const CsmFontTable* boldItalic = nullptr;
    for (const auto& e : entries) {
        if (e->fontName != name)
            continue;
        if (e->fontStyle == style)
            return e.get();
        if (style != CsmFontTable::kNormal && e->fontStyle == CsmFontTable::kBoldItalic)
            boldItalic = e.get();
    }
    return boldItalic;
}

// Matches the style exactly, without the bold italic fallback of Find; otherwise rows set for bold
// could overwrite a bold italic table.
CsmFontTable* CsmTableList::Entry(const std::string& name, int32_t style)
{
    for (const auto& e : entries) {
        if (e->fontName == name && e->fontStyle == style)
            return e.get();
    }
    auto table = std::make_unique<CsmFontTable>();
    table->fontName = name;
    table->fontStyle = style;
    // Entries are held by pointer, so tables handed out earlier stay where they are when the
    // vector grows.
    entries.push_back(std::move(table));
    return entries.back().get();
}

void CsmFontTable::FindRows(const ScriptPlayer* textMovie, bool haveContext, uint32_t colorType, const CsmRow** low,
                            const CsmRow** high, float x, const CsmTableList* builtin) const
{
    *low = *high = nullptr;
    // When forced, this table's own rows are not looked at, even if they would match.
    const bool forced = textMovie && haveContext && textMovie->textAntiAliasType != ScriptPlayer::kNoTextAntiAliasOverride;
    if (!forced) {
        Bracket(*this, colorType, x, low, high);
        // One row found is enough to stop: low and high never come from two different tables.
        // Without a movie or a context the built-in table is not tried, and both may stay null.
        if (*low || *high || !textMovie || !haveContext)
            return;
    }
    // The name is this table's, not the font's: a font matched by its hint to "Arial Black" looks
    // under that name. Find may also answer with a bold italic table.
    if (const CsmFontTable* same = builtin ? builtin->Find(fontName, fontStyle) : nullptr)
        Bracket(*same, colorType, x, low, high);
}

CsmTableList* MovieCsmTables(ScriptPlayer* movie)
{
    if (!movie)
        return nullptr;
    // A table of another type counts as none and is replaced below by a new list.
    if (auto* list = dynamic_cast<CsmTableList*>(movie->FindCSMTable()))
        return list;
    auto list = std::make_unique<CsmTableList>();
    // Taken before the move, which leaves the unique_ptr empty; the movie owns the list from then
    // on.
    CsmTableList* at = list.get();
    movie->SetCSMTable(std::move(list));
    return at;
}

// Creates nothing, so looking up a font leaves a movie without tables as it was.
const CsmTableList* FindMovieCsmTables(const ScriptPlayer* movie)
{
    return movie ? dynamic_cast<const CsmTableList*>(movie->FindCSMTable()) : nullptr;
}

const CsmFontTable* FindCsmTableForFont(const CsmTableList& builtin, const ScriptPlayer* movie,
                                        const std::string& fontName, const CharacterDef& font)
{
    // 1. The font engine's fonts take the built-in "Arial".
    if (font.tagCode == stagDefineFont4)
        return builtin.Find("Arial", CsmFontTable::kNormal);
    // 2. The style from the font's flags.
    const bool bold = font.font.flags & CharacterDef::Font::kBold, italic = font.font.flags & CharacterDef::Font::kItalic;
    const int32_t style = bold && italic ? CsmFontTable::kBoldItalic
                          : italic       ? CsmFontTable::kItalic
                          : bold         ? CsmFontTable::kBold
                                         : CsmFontTable::kNormal;
    const CsmTableList* own = FindMovieCsmTables(movie);
    // 3, 4. By name and style, then by name alone.
    for (int32_t s : {style, int32_t(CsmFontTable::kNormal)}) {
        // Style outranks origin: for italic "Georgia", a movie with only a normal table loses to
        // the built-in italic one. Bold "Verdana" finds nothing in the first round and takes the
        // built-in normal table in the second.
        if (own) {
            if (const CsmFontTable* t = own->Find(fontName, s))
                return t;
        }
        if (const CsmFontTable* t = builtin.Find(fontName, s))
            return t;
    }
    // 5. By the weight the font's alignment data hints at.
    const char* byHint = font.font.csmHint == 2 ? "Arial Black" : font.font.csmHint == 1 ? "Arial"
                         : font.font.csmHint == 0                                         ? "Courier New"
                                                                                          : "default";
    // All four names are in kBuiltin, so the result is null only when the built-in list was not
    // loaded.
    return builtin.Find(byHint, CsmFontTable::kNormal);
}

void SetMovieCsmRows(ScriptPlayer* movie, CharacterDef* font, const std::string& name, int32_t style,
                     uint32_t colorType, const std::vector<CsmRow>& rows)
{
    // Done even without a movie. A built-in table remembered from before would otherwise keep
    // hiding the entry made below.
    if (font)
        font->font.cachedCsmTable = nullptr;
    CsmTableList* list = MovieCsmTables(movie);
    if (!list)
        return;
    CsmFontTable* entry = list->Entry(name, style);
    // The whole vector is replaced, so rows set earlier for the other colour type go too; for that
    // colour FindRows then turns to the built-in table, given a movie and a context. An empty
    // `rows` has the same effect for both colours.
    entry->rows = std::make_unique<std::vector<CsmRow>>();
    // Copied by value, so the caller's rows keep their own colour type and weight while the stored
    // ones take the values set here.
    for (CsmRow row : rows) {
        row.colorType = colorType;
        row.weight = 1.0f;
        entry->rows->push_back(row);
    }
}
