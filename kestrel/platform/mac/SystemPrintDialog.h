#pragma once
// The system's print dialog (the toolkit's): the user picks a printer (the toolkit's own
// "Print to File" among them), the paper, its orientation and the printer's options. The pages
// go into a spool file of their own in the temporary folder, PDF (PostScript for a printer that
// takes no PDF), which is sent to the printer once the job is done with it; the printer's job
// removes the file when it has taken it.
#include "kestrel/avm1/natives/PrintJobNatives.h"

class MacCorePlayer;

// Fills `settings` (paper and page area in points from the dialog's page setup, the spool
// file, its delivery) and answers whether the user chose Print. A player gone while the dialog
// ran answers false. The choices are remembered for the next dialog of the process.
bool RunSystemPrintDialog(MacCorePlayer* player, avm1::PrintSettings* settings);
// Whether the machine has a printer besides the toolkit's file printer (asked of the print
// system once a process).
bool SystemPrintersAvailable();
// What the player asks before it prints: the system's dialog when the machine has a printer,
// else the dialog that names a PDF or PostScript document (RunPrintDialog).
bool AskPrintSettings(MacCorePlayer* player, avm1::PrintSettings* settings);
// Print jobs sent and not yet taken by their printers.
int32_t PrintJobsUnderWay();
