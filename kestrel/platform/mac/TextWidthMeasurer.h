#pragma once
// Measures text in whole pixels for the shell's shortened texts (a host name in a dialog's
// title). The width of "p" stands for an average character; it is measured once per process.
#include <cstdint>

class TextWidthMeasurer {
public:
    virtual ~TextWidthMeasurer() = default;
    // The width of "p": measured by the first call and kept for the process; a width of 0 is
    // not kept, so the next call measures again.
    virtual uint32_t CharWidth() const;
    // The integer part of the text's width in the desktop's default text attributes.
    virtual int32_t MeasureWidth(const char* utf8) const = 0;

    // Forgets the kept width, for a process that starts over (tests).
    static void ForgetCharWidth();
};
