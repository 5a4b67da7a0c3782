#pragma once
// The host's print dialog: the user names the document the pages go into, a PDF or PostScript
// file, and chooses the paper and its orientation. It runs modally on the main thread with the
// player's frames held.
#include "kestrel/avm1/natives/PrintJobNatives.h"

class MacCorePlayer;

// The paper sizes offered, in points.
struct PrintPaper {
    const char* name;
    int32_t width;
    int32_t height;
};

// Fills `settings` (paper, page area inside half-inch margins, 72 units per inch, the file and its
// format by its extension or the chosen filter) and answers whether the user chose Print. A
// player gone while the dialog ran answers false.
bool RunPrintDialog(MacCorePlayer* player, avm1::PrintSettings* settings);
// The name the dialog offers for the document: the movie's, ".swf" made ".pdf" ("Untitled.pdf"
// when the movie has no name).
std::string PrintDocumentName(const std::string& movieUrl);
// The settings of a paper in an orientation, for the file `path`: ".ps" is PostScript, anything
// else PDF.
avm1::PrintSettings PrintSettingsFor(const PrintPaper& paper, bool portrait, const std::string& path);
