#pragma once
// A script style sheet as a text field sees it: one lookup from a selector to the text format
// stored under it, so that the HTML reader applies either script language's sheets alike.
#include <string>

struct TextFormatRecord;

class StyleSheetRef {
public:
    virtual ~StyleSheetRef() = default;
    // The format stored under `selector` (a tag name, ".class" or "a:link"), matched without
    // ASCII case; null when the sheet has none.
    virtual const TextFormatRecord* FindStyle(const std::string& selector) const = 0;
    // Whether this reference stands for the script object `sheet` (opaque here).
    virtual bool StandsFor(const void* sheet) const = 0;
};
