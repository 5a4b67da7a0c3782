#pragma once
// Tuning tables of advanced anti-aliasing: the inside and outside cut-offs of the distance
// field by font, style, pixel size and text colour (dark on light, light on dark). A built-in
// set comes with the player; each movie keeps a list of its own that scripts fill; the lookup
// chooses a font's table and the two rows that bracket a size.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/swf/ScriptPlayer.h"

struct CharacterDef;

struct CsmRow {
    enum : uint32_t { kDark = 0, kLight = 1 };
    float fontSize = 16;
    uint32_t colorType = kDark;
    float insideCutoff = 0.5f;
    float outsideCutoff = -0.56f;
    float weight = 1.0f;
    uint32_t reserved[2] = {};
};

struct CsmFontTable {
    enum : int32_t { kNormal = 0, kBold = 1, kItalic = 2, kBoldItalic = 3 };
    virtual ~CsmFontTable() = default;
    std::string fontName; // compared case-sensitively
    int32_t fontStyle = kNormal;
    // Null until the first row.
    std::unique_ptr<std::vector<CsmRow>> rows;

    // The rows of the colour type that bracket pixel size x: the last of the largest sizes at
    // most x, and the first of the smallest sizes above it (null when none). A movie that
    // forces its anti-aliasing type takes the built-in table of this name and style instead.
    void FindRows(const ScriptPlayer* textMovie, bool haveContext, uint32_t colorType, const CsmRow** low,
                  const CsmRow** high, float x, const struct CsmTableList* builtin) const;
};

struct CsmTableList : ScriptPlayer::CSMTable {
    std::vector<std::unique_ptr<CsmFontTable>> entries;

    // Style 0: the first entry of the name with style 0. Other styles: the first with that
    // style, else the last with style 3.
    const CsmFontTable* Find(const std::string& name, int32_t style) const;
    CsmFontTable* Find(const std::string& name, int32_t style)
    {
        return const_cast<CsmFontTable*>(static_cast<const CsmTableList*>(this)->Find(name, style));
    }
    // The entry of the name and style, made when missing, with no rows.
    CsmFontTable* Entry(const std::string& name, int32_t style);
    // The tables compiled into the player.
    void LoadBuiltin();
};

// The movie's own list, made on first need.
CsmTableList* MovieCsmTables(ScriptPlayer* movie);
const CsmTableList* FindMovieCsmTables(const ScriptPlayer* movie);

// The table for a font of a movie: DefineFont4 takes the built-in "Arial"; else by name and
// style in the movie's list then the built-in one, by name alone, and last by the font's
// alignment hint (2 "Arial Black", 1 "Arial", 0 "Courier New", other "default").
const CsmFontTable* FindCsmTableForFont(const CsmTableList& builtin, const ScriptPlayer* movie,
                                        const std::string& fontName, const CharacterDef& font);

// A script's rows for a font and style, replacing what the movie had for them; the font's
// chosen table is forgotten so that its next drawing looks again.
void SetMovieCsmRows(ScriptPlayer* movie, CharacterDef* font, const std::string& name, int32_t style,
                     uint32_t colorType, const std::vector<CsmRow>& rows);
