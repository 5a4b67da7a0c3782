#pragma once
// Fills one line of a shaped, break-marked glyph store: walks the range cluster by cluster,
// gathering natural width, stretch and shrink in a justification accumulator, resolves tab
// stops, chooses where the line ends, marks it in the store and spreads the justification
// space over the line's clusters (leading and trailing spacing of the records).
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LineBreakRules.h"

namespace fontengine {

constexpr int32_t kUnlimitedWidth = 2147483647;

enum TabKind : int32_t { kTabNone = 0, kTabStart = 1, kTabCenter = 2, kTabDecimal = 3, kTabEnd = 4 };

struct TabStop {
    int32_t position;  // layout units from the line start
    int32_t kind;      // TabKind, 1 to 4
    const uint16_t* token;  // the decimal alignment token
    int32_t tokenLength;
};

// The host's tab stops.
struct TabStops {
    bool (*resolve)(TabStops* tabs, int32_t position, TabStop* out);
    // True makes a tab that cannot reach a stop advance by a minimum of one pixel.
    bool (*compatibilityQuery)(TabStops* tabs);
};

// Whether the source text at an index begins with a decimal tab's token.
struct DecimalMatcher {
    bool (*match)(DecimalMatcher* matcher, int32_t sourceIndex, const uint16_t* token, int32_t tokenLength);
};

// The host's hyphenation of one word. An iterator offers candidates in order; for each, make
// gives a store whose records [first, end) replace the end of the word from the record whose
// source index is that of the replacement's first record (typically a hyphen, then the rest of
// the word after a break opportunity).
struct HyphenationIterator {
    bool (*hasMore)(HyphenationIterator* iterator, void* scratch);
    int32_t (*next)(HyphenationIterator* iterator, void* scratch);
    GlyphStore* (*make)(HyphenationIterator* iterator, void* scratch, int32_t* first, int32_t* end, int32_t candidate);
    void (*free)(HyphenationIterator* iterator, void* scratch, GlyphStore* store);
};

struct Hyphenator {
    // The word's source range; null when it has no hyphenation.
    HyphenationIterator* (*open)(Hyphenator* hyphenator, void* scratch, int32_t sourceStart, int32_t sourceEnd);
    void (*close)(Hyphenator* hyphenator, void* scratch, HyphenationIterator* iterator);
};

struct LineFitResult {
    int32_t fittedEnd;     // end of the measured line (before its trailing white space)
    int32_t nextStart;     // where the next line starts
    int32_t naturalWidth;
    int32_t width;         // the width the line is set to
    int32_t tabs;          // non-zero when the line holds a tab
    // Non-zero when the fit left state that later fits start from: the line was fitted again
    // for letter spacing, or a word of it stays hyphenated in the store.
    int32_t refit;
};

// Decimal-tab mark of a record (flags bits 12-13).
inline uint32_t RecordDecimalMark(const GlyphStore* s, int32_t i) { return s->records[i].flags >> 12 & 3; }
inline void SetRecordDecimalMark(GlyphStore* s, int32_t i, uint32_t mark) {
    s->records[i].flags = (s->records[i].flags & ~(3u << 12)) | (mark & 3) << 12;
}
// Line-end bit of a position (cluster word boundary bit 6).
inline bool PositionLineEnd(const GlyphStore* s, int32_t i) { return (s->clusters[i].boundary >> 6 & 1) != 0; }
inline void SetPositionLineEnd(GlyphStore* s, int32_t i, bool value) {
    s->clusters[i].boundary = uint16_t((s->clusters[i].boundary & ~(1u << 6)) | (value ? 1u << 6 : 0u));
}

// Fits the line that starts at first; width kUnlimitedWidth means no limit. With fitSomething
// the line holds at least one cluster. A hyphenation left in the store by an earlier fit from
// first on is undone first; a word that overflows may be hyphenated (the scratch handed to the
// hyphenator is the store's allocator). Returns the range's end after those changes. Failures
// go to the store's status word.
int32_t FitLine(GlyphStore* store, int32_t first, int32_t end, int32_t width, bool fitSomething, bool noHyphenation,
                const LineBreakRules* rules, TabStops* tabs, DecimalMatcher* decimalMatcher, Hyphenator* hyphenator,
                LineFitResult* out);

}  // namespace fontengine
