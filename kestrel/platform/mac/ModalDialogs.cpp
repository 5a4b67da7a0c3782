/*
 * Builds the GTK dialogs, runs each in a nested main loop and reduces GTK's response to one of
 * three results or a bool. A builder takes its window from NewDialog, packs the text, adds its
 * buttons and calls Run, which passes through RunModal to RunTrackedDialog and then destroys the
 * widget. A builder that still has to read a check box or an entry calls RunModal and destroys the
 * dialog itself. While its loop runs a dialog is listed in OpenDialogs, which is how
 * CloseModalDialogs reaches it. The dialogs that ask for a permission put the refusal first, as
 * the default, and read consent from the second choice alone.
 */
#include "kestrel/platform/mac/ModalDialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gc/EnterFrame.h"
#include "kestrel/platform/mac/MacSystemInfo.h"

namespace {

// A key of the interface string table with the text shown when the table lacks it.
struct UIText {
    const char* key;
    const char* defaultValue;
};

// Also the title of the navigation, cross-domain and storage dialogs, so a change shows in all
// four.
const UIText kSecurityTitle{"LocalSecurity_Title", "Orvane Kestrel Player Security"};
const UIText kSecurityOK{"LocalSecurity_OKBtn", "OK"};
const UIText kSecuritySettings{"LocalSecurity_SettingsBtn", "Settings..."};
const UIText kSecurityLine1{"LocalSecurity_Line1",
                            "Orvane Kestrel Player has stopped a potentially unsafe operation. The following local "
                            "application on your computer or network:"};
const UIText kSecurityLine2{"LocalSecurity_Line2", "is trying to communicate with this Internet-enabled location:"};
const UIText kSecurityLine3{"LocalSecurity_Line3",
                            "To let this application communicate with the Internet, click Settings.\nYou must restart "
                            "this application after changing your settings."};
const UIText kNavigationLine1{"LocalNavigation_Line1", "This movie, a file on your computer or network:"};
const UIText kNavigationLine2{"LocalNavigation_Line2", "asks to open this page in your web browser:"};
const UIText kNavigationOpen{"LocalNavigation_OpenBtn", "Open"};
const UIText kNavigationCancel{"LocalNavigation_CancelBtn", "Cancel"};
const UIText kCrossDomainLine1{"CrossDomain_Line1", "This movie, from"};
const UIText kCrossDomainLine2{"CrossDomain_Line2", "asks to read data from a neighbouring site:"};
const UIText kCrossDomainRemember{"CrossDomain_Remember", "Remember this answer for every movie"};
// Allow and Deny label the storage dialog's buttons too.
const UIText kCrossDomainAllow{"CrossDomain_AllowBtn", "Allow"};
const UIText kCrossDomainDeny{"CrossDomain_DenyBtn", "Deny"};
const UIText kStorageLine1{"LocalStorage_Line1", "This site asks to store information on your computer:"};
const UIText kStorageLine2{"LocalStorage_Line2", "Space asked for (KB):"};
// The default repeats the key on purpose: RunExceptionDialog compares the text with the key to
// learn that the table has no entry. Giving it a readable default would end that check.
const UIText kExceptionHeader{"GenericDialog_Header", "GenericDialog_Header"};
// The same table key as the exception header, but with a default fit to be shown, so this dialog
// has a title even without a table entry.
const UIText kDebuggerHeader{"GenericDialog_Header", "Orvane Kestrel Player"};
const UIText kExceptionContinue{"ExceptionDialog_ContinueButton", "Continue"};
const UIText kExceptionDismissAll{"ExceptionDialog_DismissAllButton", "Dismiss All"};
const UIText kExceptionLabel{"ActionScriptErrorLabel", "An ActionScript error occurred:"};
const UIText kShowAtLaunch{"ShowDialogAtLaunchText", "Show this dialog at launch"};
const UIText kConnect{"ConnectToDebuggerText", "Connect to debugger"};
const UIText kDebuggerLocation{"DebuggerLocationText", "My debugger or host application is running:"};
const UIText kLocationLocal{"LocationLocalText", "On this machine (localhost)"};
const UIText kLocationRemote{"LocationRemoteText", "At IP Address:"};
const UIText kDebuggerContinue{"ContinueButtonTitle", "Continue"};
// The slow-script dialog's title is not localized.
const char kPlayerTitle[] = "Orvane Kestrel Player";
const char kVersion[] = "32.0";
// Where a header format takes the player version.
const char kVersionPlaceholder[] = "%@";

// Panel sizes and the narrowest buttons of each dialog, in pixels.
constexpr int kPanelWidth = 540;
// The slow-script height serves the navigation, cross-domain and storage dialogs as well. These
// are default sizes, not limits: GTK enlarges a window whose content needs more room.
constexpr int kSecurityHeight = 350, kSlowScriptHeight = 200, kExceptionHeight = 270;
constexpr int kWideButton = 100, kNarrowButton = 70, kButtonHeight = 24;

std::string Localized(const UIText& text) { return macsysinfo::LocalizedString(text.key, text.defaultValue); }

// A header format with the player version in place of its placeholder.
std::string Header(const UIText& text)
{
    std::string header = Localized(text);
    // Only the first placeholder is replaced: "Player %@" becomes "Player 32.0". A text without
    // one is returned unchanged, which keeps a missing exception header equal to its key.
    const size_t at = header.find(kVersionPlaceholder);
    if (at != std::string::npos) header.replace(at, std::strlen(kVersionPlaceholder), PlayerVersionNumber());
    return header;
}

// The dialogs whose loops are running, outermost first. RunTrackedDialog adds and removes the
// entries; the pointers own nothing, since whoever runs a dialog destroys it. There is no lock, so
// the list belongs to the thread that runs GTK.
std::vector<GtkWidget*>& OpenDialogs()
{
    static std::vector<GtkWidget*> open;
    return open;
}

// Menu shortcuts keep working while a dialog is up: a key with the command modifier goes to the
// menus of the application's other windows.
gboolean ForwardMenuShortcut(GtkWidget* dialog, GdkEventKey* event, gpointer)
{
    // FALSE leaves the key to the dialog's own handling, so Return, Escape and typing work as
    // usual.
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    gboolean handled = FALSE;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l && !handled; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        // Other dialogs are passed over along with this one, and hidden windows get no keys. The
        // search stops at the first window that takes the key, so one shortcut cannot fire in two
        // windows.
        if (w != dialog && !GTK_IS_DIALOG(w) && gtk_widget_get_visible(w))
            handled = gtk_window_activate_key(GTK_WINDOW(w), event);
    }
    // GTK hands over the list but not the windows in it, so only the list is freed.
    g_list_free(all);
    return handled;
}

// The common start of the dialogs, apart from the notice. A null `title` leaves the window
// untitled; `closable` false asks the window manager to leave out the close button. The caller
// fills the dialog and has to run and destroy it.
GtkWidget* NewDialog(const char* title, bool closable)
{
    GtkWidget* d = gtk_dialog_new();
    if (title) gtk_window_set_title(GTK_WINDOW(d), title);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_window_set_deletable(GTK_WINDOW(d), closable);
    g_signal_connect(d, "key-press-event", G_CALLBACK(ForwardMenuShortcut), nullptr);
    return d;
}

GtkWidget* Content(GtkWidget* d) { return gtk_dialog_get_content_area(GTK_DIALOG(d)); }

// Puts a row with the warning icon into the dialog and returns it, so that the caller can pack its
// text to the right of the icon.
GtkWidget* CautionRow(GtkWidget* d)
{
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 20);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(Content(d)), row, TRUE, TRUE, 0);
    return row;
}

// A wrapped, left-aligned label. The limit of 60 characters matters because a wrapping label
// otherwise asks for a width that follows its text, and a long path or URL would stretch the
// dialog. A selectable label lets the user copy such a text.
GtkWidget* Label(const std::string& text, bool selectable)
{
    GtkWidget* l = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
    gtk_label_set_selectable(GTK_LABEL(l), selectable);
    gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
    return l;
}

// `response` is what gtk_dialog_run returns when the button is pressed. The size is a minimum, so
// a longer translated title still widens the button.
void AddButton(GtkWidget* d, const std::string& title, int32_t response, int minimumWidth)
{
    GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(d), title.c_str(), response);
    gtk_widget_set_size_request(b, minimumWidth, kButtonHeight);
}

// The second choice stands left of the first, which is the default.
void Buttons(GtkWidget* d, const std::string& first, const std::string& second, int minimumWidth)
{
    AddButton(d, second, kModalSecondChoice, minimumWidth);
    AddButton(d, first, kModalFirstChoice, minimumWidth);
    gtk_dialog_set_default_response(GTK_DIALOG(d), kModalFirstChoice);
}

// Runs the dialog modally; a dialog closed any other way than by a button is aborted.
int32_t RunModal(GtkWidget* d)
{
    // GTK reports its own negative codes for other endings, such as -4 when the window is closed.
    // These become -1001 here, so callers have three results to handle: 1000, 1001 and -1001.
    const int32_t response = RunTrackedDialog(d);
    return response == kModalFirstChoice || response == kModalSecondChoice ? response : kModalAborted;
}

// For dialogs whose answer is the button alone: the widgets are gone when this returns, so nothing
// in them can be read afterwards.
int32_t Run(GtkWidget* d)
{
    const int32_t result = RunModal(d);
    gtk_widget_destroy(d);
    return result;
}

}  // namespace

const char* PlayerVersionNumber() { return kVersion; }

// Returns GTK's raw response, without the mapping RunModal does, and leaves the dialog alive for
// the caller to destroy.
int32_t RunTrackedDialog(GtkWidget* dialog)
{
    gtk_widget_show_all(dialog);
    // Listed before the loop starts, so that a shutdown arriving from within the loop finds the
    // dialog.
    OpenDialogs().push_back(dialog);
    gint response;
    {
        // What the dialog's loop calls into a player enters with a frame of its own, so that
        // an abort there comes back to that call and never jumps across the loop; a heap that
        // aborted meanwhile aborts here once the loop is done.
        corvex::EnterFrameSuspension suspended;
        response = gtk_dialog_run(GTK_DIALOG(dialog));
        // The entry is taken out before `suspended` ends, because its end may abort and skip
        // whatever follows the block; a later removal could leave the dialog listed after its loop
        // is over. It is found by value, not by position.
        auto& open = OpenDialogs();
        open.erase(std::remove(open.begin(), open.end(), dialog), open.end());
    }
    return response;
}

// GDK has no default display until the toolkit has opened one, for example in a session without a
// screen.
bool ModalDialogsAvailable() { return gdk_display_get_default() != nullptr; }

void RunNoticeDialog(const std::string& message, const std::string& detail)
{
    // The texts go in as arguments of "%s", so a percent sign in a message is shown and not read
    // as a format.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                          message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", detail.c_str());
    // This dialog does not come from NewDialog, so the shortcut handler is connected here.
    g_signal_connect(d, "key-press-event", G_CALLBACK(ForwardMenuShortcut), nullptr);
    AddButton(d, "OK", kModalFirstChoice, kWideButton);
    gtk_dialog_set_default_response(GTK_DIALOG(d), kModalFirstChoice);
    // The result is dropped: pressing OK and closing the notice mean the same.
    Run(d);
}

void CloseModalDialogs()
{
    // Walks a copy, since handling a response may change the list. This only makes each loop
    // return; every dialog is then taken off the list and destroyed by the function that ran it,
    // the innermost loop first.
    for (GtkWidget* d : std::vector<GtkWidget*>(OpenDialogs())) gtk_dialog_response(GTK_DIALOG(d), kModalAborted);
}

// Either name may be null and then leaves its part of the text empty. Settings is the first choice
// and so the default, which gives 1000 for Settings and 1001 for OK.
int32_t RunLocalSecurityDialog(const char* application, const char* location)
{
    GtkWidget* d = NewDialog(Localized(kSecurityTitle).c_str(), true);
    gtk_window_set_default_size(GTK_WINDOW(d), kPanelWidth, kSecurityHeight);
    GtkWidget* row = CautionRow(d);
    // Five parts with an empty line between each two.
    const std::string message = Localized(kSecurityLine1) + "\n\n" + (application ? application : "") + "\n\n" +
                                Localized(kSecurityLine2) + "\n\n" + (location ? location : "") + "\n\n" +
                                Localized(kSecurityLine3);
    gtk_box_pack_start(GTK_BOX(row), Label(message, true), TRUE, TRUE, 0);
    Buttons(d, Localized(kSecuritySettings), Localized(kSecurityOK), kWideButton);
    return Run(d);
}

bool RunLocalNavigationDialog(const std::string& movie, const std::string& url)
{
    GtkWidget* d = NewDialog(Localized(kSecurityTitle).c_str(), true);
    gtk_window_set_default_size(GTK_WINDOW(d), kPanelWidth, kSlowScriptHeight);
    GtkWidget* row = CautionRow(d);
    const std::string message =
        Localized(kNavigationLine1) + "\n\n" + movie + "\n\n" + Localized(kNavigationLine2) + "\n\n" + url;
    gtk_box_pack_start(GTK_BOX(row), Label(message, true), TRUE, TRUE, 0);
    // Cancel is the default: Return alone opens nothing.
    Buttons(d, Localized(kNavigationCancel), Localized(kNavigationOpen), kNarrowButton);
    // Cancel gives 1000 and a closed dialog -1001, so both read as a refusal.
    return Run(d) == kModalSecondChoice;
}

// The answer and the wish to keep it are separate: Deny with the box ticked returns false and sets
// `*remember` to true. `remember` may be null when the caller does not care.
bool RunCrossDomainDialog(const std::string& accessor, const std::string& provider, bool* remember)
{
    GtkWidget* d = NewDialog(Localized(kSecurityTitle).c_str(), true);
    gtk_window_set_default_size(GTK_WINDOW(d), kPanelWidth, kSlowScriptHeight);
    GtkWidget* row = CautionRow(d);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    const std::string message =
        Localized(kCrossDomainLine1) + "\n\n" + accessor + "\n\n" + Localized(kCrossDomainLine2) + "\n\n" + provider;
    gtk_box_pack_start(GTK_BOX(box), Label(message, true), TRUE, TRUE, 0);
    GtkWidget* keep = gtk_check_button_new_with_label(Localized(kCrossDomainRemember).c_str());
    gtk_box_pack_start(GTK_BOX(box), keep, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), box, TRUE, TRUE, 0);
    // Deny is the default: Return alone lets nothing through.
    Buttons(d, Localized(kCrossDomainDeny), Localized(kCrossDomainAllow), kNarrowButton);
    // RunModal and not Run, because the check box is read after the loop and must still exist.
    const int32_t answer = RunModal(d);
    // A dialog closed without a button answers nothing to keep.
    if (remember) *remember = answer != kModalAborted && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(keep));
    gtk_widget_destroy(d);
    return answer == kModalSecondChoice;
}

// Deny is the first choice and so the default; closing the dialog refuses as well. The size is
// shown in kilobytes just as it was passed.
bool RunStorageDialog(const std::string& domain, int32_t kilobytes)
{
    GtkWidget* d = NewDialog(Localized(kSecurityTitle).c_str(), true);
    gtk_window_set_default_size(GTK_WINDOW(d), kPanelWidth, kSlowScriptHeight);
    GtkWidget* row = CautionRow(d);
    const std::string message = Localized(kStorageLine1) + "\n\n" + domain + "\n\n" + Localized(kStorageLine2) + " " +
                                std::to_string(kilobytes);
    gtk_box_pack_start(GTK_BOX(row), Label(message, true), TRUE, TRUE, 0);
    Buttons(d, Localized(kCrossDomainDeny), Localized(kCrossDomainAllow), kNarrowButton);
    return Run(d) == kModalSecondChoice;
}

// An aborted dialog counts as yes here, the opposite of the permission dialogs: a shutdown that
// ends the question returns true. The button titles come from the caller, already in their final
// wording.
bool RunKillScriptDialog(const std::string& message, const std::string& yesTitle, const std::string& noTitle)
{
    GtkWidget* d = NewDialog(kPlayerTitle, false);
    GtkWidget* row = CautionRow(d);
    gtk_window_set_default_size(GTK_WINDOW(d), kPanelWidth, kSlowScriptHeight);
    gtk_box_pack_start(GTK_BOX(row), Label(message, false), TRUE, TRUE, 0);
    Buttons(d, yesTitle, noTitle, kNarrowButton);
    return Run(d) != kModalSecondChoice;
}

int32_t RunExceptionDialog(const std::string& message)
{
    // An unlocalized header leaves the dialog untitled.
    const std::string header = Header(kExceptionHeader);
    // The comparison is by content. It holds when the lookup gave back the default, which is the
    // key itself.
    GtkWidget* d = NewDialog(header == kExceptionHeader.key ? nullptr : header.c_str(), true);
    gtk_window_set_default_size(GTK_WINDOW(d), kPanelWidth, kExceptionHeight);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(box), Label(Localized(kExceptionLabel), false), FALSE, FALSE, 0);
    // The message scrolls inside a fixed minimum area, so a long stack trace does not make the
    // dialog taller than the screen. A read-only text view still lets the user select and copy it.
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
    gtk_widget_set_size_request(scroll, 500, 160);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), message.c_str(), -1);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(Content(d)), box, TRUE, TRUE, 0);
    Buttons(d, Localized(kExceptionContinue), Localized(kExceptionDismissAll), kWideButton);
    // Continue takes the keyboard first.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), kModalFirstChoice));
    return Run(d);
}

namespace {

// The widgets ApplyEnabling works on. It lives on the stack of RunConnectToDebuggerDialog and the
// signals hold its address, so the dialog must be destroyed before that function returns.
struct DebuggerChoice {
    GtkWidget* connect;
    GtkWidget* local;
    GtkWidget* remote;
    GtkWidget* address;
};

// The location is chosen only while connecting; the address only for the remote host.
void ApplyEnabling(GtkWidget*, gpointer data)
{
    // The state is computed afresh from the two buttons, so the function can serve both signals
    // and the first call, which passes no widget.
    auto* c = static_cast<DebuggerChoice*>(data);
    const bool connect = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->connect));
    gtk_widget_set_sensitive(c->local, connect);
    gtk_widget_set_sensitive(c->remote, connect);
    const bool address = connect && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->remote));
    gtk_widget_set_sensitive(c->address, address);
    if (address) gtk_widget_grab_focus(c->address);
}

}  // namespace

bool RunConnectToDebuggerDialog(bool* showAtLaunch, std::string* host, bool* hostGiven)
{
    // Cleared first, so that a closed dialog or a local choice leaves it false; `host` is not
    // touched in those cases.
    if (hostGiven) *hostGiven = false;
    GtkWidget* d = NewDialog(Header(kDebuggerHeader).c_str(), true);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 16);
    GtkWidget* show = gtk_check_button_new_with_label(Localized(kShowAtLaunch).c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(show), showAtLaunch && *showAtLaunch);
    DebuggerChoice c{};
    c.connect = gtk_check_button_new_with_label(Localized(kConnect).c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.connect), TRUE);
    GtkWidget* frame = gtk_frame_new(nullptr);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(inner), 10);
    gtk_box_pack_start(GTK_BOX(inner), Label(Localized(kDebuggerLocation), false), FALSE, FALSE, 0);
    c.local = gtk_radio_button_new_with_label(nullptr, Localized(kLocationLocal).c_str());
    // Sharing a group with the local button makes the two exclusive. The first of a group starts
    // active, so local is the initial choice.
    c.remote = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(c.local), Localized(kLocationRemote).c_str());
    c.address = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(c.address), 15);
    GtkWidget* remoteRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(remoteRow), c.remote, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(remoteRow), c.address, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), c.local, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), remoteRow, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(frame), inner);
    gtk_box_pack_start(GTK_BOX(box), show, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), c.connect, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(Content(d)), box, TRUE, TRUE, 0);
    g_signal_connect(c.connect, "toggled", G_CALLBACK(ApplyEnabling), &c);
    // One signal is enough for the pair: choosing local switches remote off, which toggles it too.
    g_signal_connect(c.remote, "toggled", G_CALLBACK(ApplyEnabling), &c);
    // "toggled" fires on changes only, so the initial state is set by hand: connecting is ticked
    // and local chosen, which leaves the address greyed out.
    ApplyEnabling(nullptr, &c);
    AddButton(d, Localized(kDebuggerContinue), kModalFirstChoice, kWideButton);
    gtk_dialog_set_default_response(GTK_DIALOG(d), kModalFirstChoice);

    // The widgets are read below, so the dialog is destroyed at the end and not by Run.
    const int32_t response = RunModal(d);
    // The show-at-launch choice is kept however the dialog ended.
    if (showAtLaunch) *showAtLaunch = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(show));
    // Closing the dialog gives false even with the connect box ticked; so does Continue with the
    // box cleared.
    const bool connect = response == kModalFirstChoice && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.connect));
    if (connect && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.remote))) {
        // The entry owns this text, so it is copied into `host` while the dialog still exists.
        // `hostGiven`, not the text, tells that the remote host was chosen.
        if (host) *host = gtk_entry_get_text(GTK_ENTRY(c.address));
        if (hostGiven) *hostGiven = true;
    }
    gtk_widget_destroy(d);
    return connect;
}
