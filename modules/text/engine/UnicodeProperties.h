#pragma once
// Unicode character properties for shaping, clusters, bidirectional ordering, line and word
// breaking and case changes, answered from constant tables of the Unicode 7.0 database (the
// scripts the engine knows are those of 7.0). Lookups allocate nothing; codes from 0x110000 on
// get 0.
#include <cstdint>

namespace fontengine {

// Values of GraphemeBreakClass beyond Unicode's own classes.
enum GraphemeClass : int32_t {
    kGraphemeOther = 0, kGraphemeCR = 1, kGraphemeLF = 2, kGraphemeControl = 3, kGraphemeExtend = 4,
    kGraphemeL = 5, kGraphemeV = 6, kGraphemeT = 7, kGraphemeLV = 8, kGraphemeLVT = 9,
    kGraphemePrepend = 10, kGraphemeSpacingMark = 11, kGraphemeRegionalIndicator = 12,
    kGraphemeBalineseAdegAdeg = 13, kGraphemeVirama = 14, kGraphemeConsonant = 15,
};

// Line_Break in the engine's numbering (the break machines index their tables with it).
enum LineBreakValue : int32_t {
    kLineOP, kLineCL, kLineQU, kLineGL, kLineNS, kLineEX, kLineSY, kLineIS, kLinePR, kLinePO,
    kLineNU, kLineAL, kLineID, kLineIN, kLineHY, kLineBA, kLineBB, kLineB2, kLineZW, kLineCM,
    kLineWJ, kLineH2, kLineH3, kLineJL, kLineJV, kLineJT, kLineCB, kLineBK, kLineCR, kLineLF,
    kLineNL, kLineSP, kLineCP, kLineHL, kLineRI, kLineAI, kLineSA, kLineSG, kLineXX, kLineCJ,
};

enum WordBreakValue : int32_t {
    kWordExtendNumLet, kWordFormat, kWordKatakana, kWordALetter, kWordMidLetter, kWordMidNum,
    kWordNumeric, kWordOther, kWordCR, kWordLF, kWordExtend, kWordMidNumLet, kWordNewline,
    kWordSingleQuote, kWordDoubleQuote, kWordHebrewLetter, kWordRegionalIndicator,
};

// Bidi_Class, alphabetical by short name.
enum BidiClassValue : int32_t {
    kBidiAL, kBidiAN, kBidiB, kBidiBN, kBidiCS, kBidiEN, kBidiES, kBidiET, kBidiL, kBidiLRE,
    kBidiLRO, kBidiNSM, kBidiON, kBidiPDF, kBidiR, kBidiRLE, kBidiRLO, kBidiS, kBidiWS, kBidiFSI,
    kBidiLRI, kBidiPDI, kBidiRLI,
};

enum EastAsianWidthValue : int32_t { kWidthA, kWidthF, kWidthH, kWidthNa, kWidthN, kWidthW };

enum JoiningTypeValue : int32_t {
    kJoinNone, kJoinCausing, kJoinTransparent, kJoinDual, kJoinLeft, kJoinRight,
};

// Script numbers of ScriptOf that other code names.
enum ScriptNumber : int32_t {
    kScriptArabic = 1, kScriptArmenian = 2, kScriptCanadianAboriginal = 9, kScriptCherokee = 10,
    kScriptCyrillic = 13, kScriptDevanagari = 14, kScriptGeorgian = 17, kScriptGreek = 20,
    kScriptHangul = 23, kScriptHan = 24, kScriptHebrew = 26, kScriptHiragana = 27,
    kScriptKatakana = 30, kScriptKhmer = 32, kScriptLao = 34, kScriptLatin = 35, kScriptThai = 60,
    kScriptTibetan = 61, kScriptYi = 65, kScriptCommon = 254,  // Common and Inherited alike
};

int32_t IsNonspacingMark(int32_t code);
int32_t GraphemeBreakClass(int32_t code);
int32_t ScriptOf(int32_t code);
int32_t LineBreakClass(int32_t code);
int32_t WordBreakClass(int32_t code);
int32_t BidiClass(int32_t code);
int32_t EastAsianWidth(int32_t code);
int32_t JoiningType(int32_t code);
int32_t IsWhiteSpace(int32_t code);
int32_t IsDefaultIgnorable(int32_t code);
int32_t IsVariationSelector(int32_t code);
int32_t BracketId(int32_t code);
// Orientation in vertical text: 1 upright, 2 transformed upright, 3 transformed rotated,
// 4 rotated, 5 upright Han, kana and Hangul (UAX #50); 4 outside the code space.
int32_t VerticalOrientationOf(int32_t code);

// The Bidi_Mirroring_Glyph of code, or code itself.
int32_t MirroredCodePoint(int32_t code);
// The canonical composite of the sequence, or -1.
int32_t ComposeSequence(const int32_t* codes, int32_t count);

// Caller flags of the full case mappings.
constexpr uint32_t kCaseTurkic = 1;        // i <-> U+0130, I <-> U+0131
constexpr uint32_t kCaseCapitalSharpS = 2;  // U+00DF uppercases to U+1E9E

// Write one to three code points to out (room for three) and return their count.
int32_t ToUpperFull(int32_t code, uint32_t flags, int32_t* out);
int32_t ToLowerFull(int32_t code, uint32_t flags, int32_t* out);

// Picks from a special case entry the pool index (out) and returns the length; a negative
// result is handed back to the caller, 0 leaves the code unchanged.
using CaseSelector = int32_t (*)(uint32_t entry, int32_t* poolIndex);
int32_t LowerExpansionSelector(uint32_t entry, int32_t* poolIndex);
// The lower-direction walk of ToLowerFull with the caller's selector for special entries.
int32_t MapCaseWithSelector(int32_t code, int32_t* out, uint32_t flags, CaseSelector selector);

// Generic lookups for range tables of other modules. FindRangeEntry searches codes below 128
// in [0, window1End), 128-255 in [window1End - 1, window2End), others in
// [window2End - 1, entryCount) and returns the whole entry of the range holding code, or 0.
uint32_t FindRangeEntry(const uint32_t* table, int32_t window1End, int32_t window2End, int32_t entryCount,
                        int32_t code);
// The entry whose bits under mask equal key, or fallback.
uint32_t FindExactEntry(const uint32_t* table, int32_t entryCount, uint32_t mask, uint32_t key, uint32_t fallback);

}  // namespace fontengine
