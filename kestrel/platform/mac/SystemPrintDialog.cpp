/*
 * Runs the GTK print dialog, turns the choice into print settings and sends the finished document
 * to the chosen printer. RunSystemPrintDialog holds the player still while the dialog is open,
 * then answers settings that name a spool file and carry a deliver function, to be called once the
 * pages are written. Deliver either sends the file as a GTK job, after which JobDone removes it,
 * or removes it at once. DeliveryOnce, shared by the copies of the settings, makes sure that one
 * of these happens exactly once.
 */
#include "kestrel/platform/mac/SystemPrintDialog.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "kestrel/platform/mac/MacCorePlayer.h"
#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/platform/mac/PrintDialog.h"
#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/platform/host/PrintView.h"

namespace {

// Raised in Deliver just before a job is sent and lowered in JobDone, whether the job succeeded or
// failed.
std::atomic<int32_t> g_jobsUnderWay{0};

// What the last dialog of the process chose, offered again by the next.
GtkPrintSettings* g_lastSettings = nullptr;
GtkPageSetup* g_lastPageSetup = nullptr;

// The old objects are released before the new ones are referenced, and both may be the same
// object. The caller must therefore hold references of its own during the call, as
// RunSystemPrintDialog does.
void Remember(GtkPrintSettings* settings, GtkPageSetup* setup)
{
    if (g_lastSettings)
        g_object_unref(g_lastSettings);
    if (g_lastPageSetup)
        g_object_unref(g_lastPageSetup);
    g_lastSettings = settings ? GTK_PRINT_SETTINGS(g_object_ref(settings)) : nullptr;
    g_lastPageSetup = setup ? GTK_PAGE_SETUP(g_object_ref(setup)) : nullptr;
}

// A spool file of our own: a new name no other program chose.
std::string MakeSpoolFile()
{
    std::string path = std::string(g_get_tmp_dir()) + "/KestrelTmp.XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X's in place, so path holds the
    // real name afterwards. Only the name is needed from here on, so the descriptor is closed; an
    // empty string reports failure.
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return std::string();
    close(fd);
    return path;
}

// One document on its way to the printer the dialog chose.
struct PrintDelivery {
    // These three references are taken over from RunSystemPrintDialog, which does not release them
    // once the delivery exists; the destructor gives them back.
    GtkPrinter* printer;
    GtkPrintSettings* settings;
    GtkPageSetup* setup;
    std::string path;
    std::string title;
    // Handed the document when its pages are written.
    std::shared_ptr<PrintView> view;
    ~PrintDelivery()
    {
        g_object_unref(printer);
        g_object_unref(settings);
        g_object_unref(setup);
    }
};

// The delivery is not deleted here: the destroy function passed along with the job does that. The
// error is null when the job succeeded.
void JobDone(GtkPrintJob*, gpointer data, const GError* error)
{
    auto* d = static_cast<PrintDelivery*>(data);
    if (error)
        std::fprintf(stderr, "kestrel-player: printing \"%s\" failed: %s\n", d->title.c_str(), error->message);
    std::remove(d->path.c_str());
    --g_jobsUnderWay;
}

// Takes over the delivery on every path: the sent job deletes it, or the end of this function
// does. The caller must not use it afterwards.
void Deliver(PrintDelivery* d, bool complete)
{
    if (complete) {
        GtkPrintJob* job = gtk_print_job_new(d->title.c_str(), d->printer, d->settings, d->setup);
        // The printer is told the pages the document has, unless the user chose some.
        if (d->view && gtk_print_settings_get_print_pages(d->settings) == GTK_PRINT_PAGES_ALL) {
            const PrintView::PageRange range = d->view->KnowsPageRange();
            // PrintView counts pages from 1 and gives a length, while GTK counts from 0 and
            // includes the last page. Location 1 with length 3 becomes 0 to 1 + 3 - 2 = 2, which
            // is three pages.
            GtkPageRange pages{range.location - 1, range.location + range.length - 2};
            gtk_print_job_set_pages(job, GTK_PRINT_PAGES_RANGES);
            // The job takes ownership of the array and frees it with g_free, so it needs a heap
            // copy and not the local variable.
            gtk_print_job_set_page_ranges(job, static_cast<GtkPageRange*>(g_memdup2(&pages, sizeof pages)), 1);
        }
        GError* error = nullptr;
        if (gtk_print_job_set_source_file(job, d->path.c_str(), &error)) {
            // Counted before the send, so that the decrement in JobDone cannot come first.
            ++g_jobsUnderWay;
            // The job holds the delivery (and the file) until its printer took it.
            gtk_print_job_send(job, JobDone, d, [](gpointer data) { delete static_cast<PrintDelivery*>(data); });
            g_object_unref(job);
            return;
        }
        std::fprintf(stderr, "kestrel-player: printing \"%s\" failed: %s\n", d->title.c_str(),
                     error ? error->message : "the printer refused the document");
        if (error)
            g_error_free(error);
        g_object_unref(job);
    }
    std::remove(d->path.c_str());
    delete d;
}

// The settings of a job are copied about: the first copy called delivers, and a document that
// no copy delivered is removed with the last of them.
struct DeliveryOnce {
    PrintDelivery* delivery = nullptr;
    bool done = false;
    DeliveryOnce() = default;
    DeliveryOnce(const DeliveryOnce&) = delete;
    DeliveryOnce& operator=(const DeliveryOnce&) = delete;
    ~DeliveryOnce()
    {
        // Reached when the last copy of the settings goes without a call to deliver, as when
        // printing is given up; the spool file and the GTK references go with it.
        if (!done && delivery)
            Deliver(delivery, false);
    }
};

gboolean CountPrinter(GtkPrinter* printer, gpointer data)
{
    // Virtual printers, such as printing to a file, do not count as a printer.
    if (!gtk_printer_is_virtual(printer))
        *static_cast<bool*>(data) = true;
    // FALSE lets the enumeration go on to the next printer.
    return FALSE;
}

} // namespace

bool SystemPrintersAvailable()
{
    static const bool available = [] {
        bool any = false;
        // The last argument makes the call wait until the printers are listed, so the local flag
        // is final, and still alive, whenever the callback runs. The static keeps the answer for
        // the rest of the process.
        gtk_enumerate_printers(CountPrinter, &any, nullptr, TRUE);
        return any;
    }();
    return available;
}

int32_t PrintJobsUnderWay() { return g_jobsUnderWay.load(); }

bool AskPrintSettings(MacCorePlayer* player, avm1::PrintSettings* settings)
{
    return SystemPrintersAvailable() ? RunSystemPrintDialog(player, settings) : RunPrintDialog(player, settings);
}

bool RunSystemPrintDialog(MacCorePlayer* player, avm1::PrintSettings* settings)
{
    // The caller's settings are written only just before the true answer, so each false answer
    // leaves them untouched.
    if (!player || !ModalDialogsAvailable())
        return false;
    GtkWidget* panel = gtk_print_unix_dialog_new("Print", nullptr);
    GtkPrintUnixDialog* dialog = GTK_PRINT_UNIX_DIALOG(panel);
    // The pages are drawn as PDF or PostScript; the paper is chosen in the dialog itself.
    gtk_print_unix_dialog_set_manual_capabilities(
        dialog, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_GENERATE_PS));
    gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
    if (g_lastSettings)
        gtk_print_unix_dialog_set_settings(dialog, g_lastSettings);
    if (g_lastPageSetup)
        gtk_print_unix_dialog_set_page_setup(dialog, g_lastPageSetup);
    const std::string title = PrintDocumentName(player->rootMovie ? player->rootMovie->Url() : "");

    player->RestoreArrowCursor();
    player->modalRunActive = true;
    player->SuspendTimer();
    const bool accepted = RunTrackedDialog(panel) == GTK_RESPONSE_OK;
    GtkPrinter* printer = accepted ? gtk_print_unix_dialog_get_selected_printer(dialog) : nullptr;
    GtkPrintSettings* chosen = accepted ? gtk_print_unix_dialog_get_settings(dialog) : nullptr;
    GtkPageSetup* setup = accepted ? gtk_print_unix_dialog_get_page_setup(dialog) : nullptr;
    // GTK lends the printer and the page setup but hands over the settings with a reference of
    // their own. Only the first two need one here, and it must be taken before the panel is
    // destroyed.
    if (printer)
        g_object_ref(printer);
    if (setup)
        g_object_ref(setup);
    gtk_widget_destroy(panel);
    auto release = [&] {
        if (printer)
            g_object_unref(printer);
        if (chosen)
            g_object_unref(chosen);
        if (setup)
            g_object_unref(setup);
    };
    // A player gone while the dialog ran is not touched.
    if (!MacCorePlayer::IsPlayerAlive(player)) {
        release();
        return false;
    }
    player->ResumeTimer();
    player->modalRunActive = false;
    // PDF is preferred when the printer takes both formats; a printer that takes neither is
    // refused. After a cancelled dialog all three pointers are null, and the same test ends the
    // call.
    const bool pdf = printer && gtk_printer_accepts_pdf(printer);
    if (!printer || !chosen || !setup || (!pdf && !gtk_printer_accepts_ps(printer))) {
        release();
        return false;
    }
    // Done before the spool file is made, so the user's choice is offered again even if that step
    // fails.
    Remember(chosen, setup);
    const std::string spool = MakeSpoolFile();
    if (spool.empty()) {
        release();
        return false;
    }
    avm1::PrintSettings s;
    s.path = spool;
    s.format = pdf ? avm1::PrintSettings::kPdf : avm1::PrintSettings::kPostScript;
    const GtkPageOrientation orientation = gtk_page_setup_get_orientation(setup);
    s.portrait = orientation == GTK_PAGE_ORIENTATION_PORTRAIT || orientation == GTK_PAGE_ORIENTATION_REVERSE_PORTRAIT;
    // The sizes as the sheet lies, in the print context's device units.
    s.paperWidth = PrintDeviceUnits(gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS));
    // GTK answers these sizes with the orientation applied: A4 in landscape is about 842 points
    // wide and 595 high.
    s.paperHeight = PrintDeviceUnits(gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS));
    s.pageWidth = PrintDeviceUnits(gtk_page_setup_get_page_width(setup, GTK_UNIT_POINTS));
    s.pageHeight = PrintDeviceUnits(gtk_page_setup_get_page_height(setup, GTK_UNIT_POINTS));
    // The margins of a printer need not be even: the page area starts where its own do.
    s.pageX = PrintDeviceUnits(gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS));
    s.pageY = PrintDeviceUnits(gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS));
    s.resolutionX = s.resolutionY = PrintContext::kResolution;
    // The same measures again, left in points for the print view.
    PrintPageSetup paper;
    paper.width = gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS);
    paper.height = gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS);
    paper.imageableX = gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS);
    paper.imageableY = gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS);
    paper.imageableWidth = gtk_page_setup_get_page_width(setup, GTK_UNIT_POINTS);
    paper.imageableHeight = gtk_page_setup_get_page_height(setup, GTK_UNIT_POINTS);
    paper.portrait = s.portrait;
    s.printView = PrintView::InitWithPrintSetup(paper);
    // From here on the delivery owns the three references, so release must not be called any more.
    auto once = std::make_shared<DeliveryOnce>();
    once->delivery = new PrintDelivery{printer, chosen, setup, spool, title, s.printView};
    s.deliver = [once](bool complete) {
        if (once->done)
            return;
        // Set before Deliver, which may delete the delivery: a second call and the destructor of
        // DeliveryOnce both test this flag before they use the pointer.
        once->done = true;
        Deliver(once->delivery, complete);
    };
    *settings = s;
    return true;
}
