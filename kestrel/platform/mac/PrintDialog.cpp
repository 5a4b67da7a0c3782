/*
 * Asks for an output file, paper and orientation in a GTK save dialog and turns the answers into
 * print settings. RunPrintDialog suggests the name from PrintDocumentName, holds the player's
 * timer while the dialog runs, and lets PrintSettingsFor work out the sizes. The path's extension
 * alone decides the format, so the chosen filter counts only through the extension it adds. The
 * caller's settings are written only when the answer is true.
 */
#include "kestrel/platform/mac/PrintDialog.h"

#include "kestrel/platform/mac/MacWindowController.h"

#include <gtk/gtk.h>

#include <iterator>
#include <string>
#include <vector>

#include "kestrel/platform/mac/MacCorePlayer.h"
#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/platform/host/PrintContext.h"

namespace {

constexpr PrintPaper kPrintPapers[] = {{"A4", 595, 842}, {"US Letter", 612, 792}, {"US Legal", 612, 1008}};
constexpr int32_t kPrintMargin = 36;

// Case is ignored, so "A.PS" matches; a bare ".ps" with nothing before it does not.
bool PrintPathIsPostScript(const std::string& path)
{
    return path.size() > 3 && g_ascii_strcasecmp(path.c_str() + path.size() - 3, ".ps") == 0;
}

// A labelled choice of the dialog's extra row.
GtkWidget* PrintChoice(GtkWidget* row, const char* label, const std::vector<const char*>& items)
{
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new_with_mnemonic(label), FALSE, FALSE, 0);
    GtkWidget* combo = gtk_combo_box_text_new();
    for (const char* item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
    gtk_box_pack_start(GTK_BOX(row), combo, FALSE, FALSE, 0);
    return combo;
}

} // namespace

avm1::PrintSettings PrintSettingsFor(const PrintPaper& paper, bool portrait, const std::string& path)
{
    avm1::PrintSettings s;
    s.path = path;
    s.format = PrintPathIsPostScript(path) ? avm1::PrintSettings::kPostScript : avm1::PrintSettings::kPdf;
    s.portrait = portrait;
    // Sizes in the print context's device units.
    const int32_t w = portrait ? paper.width : paper.height, h = portrait ? paper.height : paper.width;
    // Landscape has swapped the sides by now: A4 comes in as 842 by 595 points.
    s.paperWidth = PrintDeviceUnits(w);
    s.paperHeight = PrintDeviceUnits(h);
    // The margin comes off both sides, so portrait A4 keeps 523 by 770 points.
    s.pageWidth = PrintDeviceUnits(w - 2 * kPrintMargin);
    s.pageHeight = PrintDeviceUnits(h - 2 * kPrintMargin);
    s.resolutionX = s.resolutionY = PrintContext::kResolution;
    return s;
}

std::string PrintDocumentName(const std::string& movieUrl) {
    std::string name = movieUrl.empty() ? "" : MacWindowController::DocumentName(movieUrl);
    const size_t dot = name.rfind('.');
    // Only the last extension goes, so "a.b.swf" becomes "a.b.pdf". A dot in first place is kept,
    // as cutting there would leave no name.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    if (name.empty()) name = "Untitled";
    return name + ".pdf";
}

bool RunPrintDialog(MacCorePlayer* player, avm1::PrintSettings* settings)
{
    if (!player || !ModalDialogsAvailable()) return false;
    GtkWidget* panel = gtk_file_chooser_dialog_new("Print", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Print", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser,
                                      PrintDocumentName(player->rootMovie ? player->rootMovie->Url() : "").c_str());
    GtkFileFilter* pdf = gtk_file_filter_new();
    gtk_file_filter_set_name(pdf, "PDF document");
    gtk_file_filter_add_pattern(pdf, "*.pdf");
    GtkFileFilter* ps = gtk_file_filter_new();
    gtk_file_filter_set_name(ps, "PostScript document");
    gtk_file_filter_add_pattern(ps, "*.ps");
    gtk_file_chooser_add_filter(chooser, pdf);
    gtk_file_chooser_add_filter(chooser, ps);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    std::vector<const char*> papers;
    for (const PrintPaper& p : kPrintPapers) papers.push_back(p.name);
    GtkWidget* paper = PrintChoice(row, "P_aper:", papers);
    GtkWidget* orientation = PrintChoice(row, "_Orientation:", {"Portrait", "Landscape"});
    gtk_file_chooser_set_extra_widget(chooser, row);

    player->RestoreArrowCursor();
    // The dialog runs its own event loop, so the player is marked and its timer stopped before
    // that loop starts.
    player->modalRunActive = true;
    player->SuspendTimer();
    const bool accepted = RunTrackedDialog(panel) == GTK_RESPONSE_ACCEPT;
    std::string path;
    if (accepted) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            path = name;
            g_free(name);
        }
        // A name without either extension takes the chosen filter's.
        const bool named = PrintPathIsPostScript(path) ||
                           (path.size() > 4 && g_ascii_strcasecmp(path.c_str() + path.size() - 4, ".pdf") == 0);
        // "report" becomes "report.ps" under the PostScript filter and "report.pdf" otherwise;
        // "report.txt" keeps its ending and gets the new one after it.
        if (!path.empty() && !named) path += gtk_file_chooser_get_filter(chooser) == ps ? ".ps" : ".pdf";
    }
    // Both choices are read before the panel is destroyed, since the combo boxes go with it.
    const int chosenPaper = gtk_combo_box_get_active(GTK_COMBO_BOX(paper));
    const bool portrait = gtk_combo_box_get_active(GTK_COMBO_BOX(orientation)) != 1;
    gtk_widget_destroy(panel);
    // A player gone while the dialog ran is not touched.
    if (!MacCorePlayer::IsPlayerAlive(player)) return false;
    // Cancelling comes through here as well, so the player runs again before the false answer
    // below.
    player->ResumeTimer();
    player->modalRunActive = false;
    if (!accepted || path.empty()) return false;
    // GTK gives -1 when no entry is active; the first paper, A4, then stands in.
    const bool known = chosenPaper >= 0 && size_t(chosenPaper) < std::size(kPrintPapers);
    *settings = PrintSettingsFor(kPrintPapers[known ? chosenPaper : 0], portrait, path);
    return true;
}
