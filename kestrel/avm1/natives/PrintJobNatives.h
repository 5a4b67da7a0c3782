#pragma once
// PrintJob: a movie prints clips as vector pages into a PDF or PostScript file that the user
// chose in the player's print dialog. One job at a time per player, owned by the PrintJob
// object that was made while there was none.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PrintView;

namespace avm1 {

class Interpreter;
class PlayerPrintJob;

// What the user chose in the print dialog. Sizes are device units of the resolution (units per
// inch); the defaults are a portrait A4 sheet with half-inch margins in the print context's
// units, 360 an inch.
struct PrintSettings {
    enum Format { kPdf, kPostScript };
    std::string path;
    Format format = kPdf;
    int32_t paperWidth = 2975;
    int32_t paperHeight = 4210;
    int32_t pageWidth = 2615;
    int32_t pageHeight = 3850;
    // The page area's corner, from the sheet's top-left corner; -1 where the dialog tells none,
    // and the area then lies centred on the sheet.
    int32_t pageX = -1;
    int32_t pageY = -1;
    double resolutionX = 360;
    double resolutionY = 360;
    bool portrait = true;
    // For a printer: the document at `path` is only the job's spool file. Called once when
    // the document is done with: complete, it goes to the printer (which then removes it);
    // otherwise (a job that stopped) it is removed. None: the document is the output.
    std::function<void(bool complete)> deliver;
    // The view that prints the finished document, when a printer takes it; none for a file.
    std::shared_ptr<PrintView> printView;
};

// The print dialog: fills the settings and answers whether the user accepted. Without one a
// job cannot start.
using PrintDialog = std::function<bool(PrintSettings* settings)>;
void SetPrintDialog(Interpreter& in, PrintDialog dialog);
// The player's print job the PrintJob class drives: the interpreter's own until the player
// gives it the one its ActionScript 3 shares.
void SetPrintJobHome(Interpreter& in, std::shared_ptr<PlayerPrintJob> job);
PlayerPrintJob& PrintJobHome(Interpreter& in);

namespace natives {
void InstallPrintJob(Interpreter& in);
}  // namespace natives

}  // namespace avm1
