/*
 * Runs the file, folder and save choosers for a player and hands back the chosen paths. Each run
 * has three steps in a fixed order: a Prepare method stores the title, type filter and start
 * values in the manager, a Run method shows the chooser on the main thread and waits, and a Get
 * method takes the result out once. The fields carry the data between these steps, so a new
 * Prepare discards what an earlier run left. A player can go away while its chooser is open, which
 * is why its being alive is checked again after each run.
 */
#include "kestrel/platform/mac/FileDialogs.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "kestrel/platform/host/MeasureTextHashTable.h"
#include "kestrel/platform/mac/ElideFront.h"
#include "kestrel/platform/mac/MacCorePlayer.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/ModalDialogs.h"

namespace {

// Interface texts of the choosers' titles (table, id).
constexpr int32_t kFileChooserTitle = 1, kDirectoryChooserTitle = 2;
constexpr int32_t kUploadTitle = 1, kUploadManyTitle = 2, kDownloadSaveTitle = 3;
constexpr size_t kTypeCodeLength = 4;
constexpr char kEverything[] = "*";
constexpr char kLocalDomain[] = "local";
constexpr char kLocalHost[] = "localhost";

// Empty pieces are dropped, so "*.swf;;*.spl" gives two entries and "" gives none.
std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) pieces.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The extension of a path's last component, without its dot; "" when it has none.
std::string PathExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last dot counts: "a.tar.gz" gives "gz". A name that merely starts with a dot, such
    // as ".profile", has no extension, and "name." gives "" as well.
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

// Brings a name to its composed form, so that an "e" followed by a combining accent becomes one
// character. GLib returns null for text that is not valid UTF-8; the bytes are then kept as they
// are.
std::string Composed(const char* text)
{
    gchar* composed = g_utf8_normalize(text, -1, G_NORMALIZE_NFC);
    std::string out = composed ? composed : text;
    g_free(composed);
    return out;
}

// Titles measured in whole points of the desktop's font.
class TitleMeasurer : public TextWidthMeasurer {
public:
    explicit TitleMeasurer(MeasureTextHashTable* cache) : cache_(cache) {}
    // The fraction is cut off, so 41.9 points count as 41.
    int32_t MeasureWidth(const char* utf8) const override { return int32_t(TitleWidth(utf8, cache_)); }

private:
    MeasureTextHashTable* cache_;
};

// Without a domain the result is "". A cut that falls inside "news" of "news.example.com" moves on
// past the dot and gives "...example.com".
std::string RequestingDomain(const char* domain, MeasureTextHashTable* cache) {
    // Whole labels at the right of the domain are kept.
    return ElideFront(TitleMeasurer(cache), domain, '.', int32_t(FileDialogManager::kTitleDomainWidth)).value_or("");
}

// `types` points to the optional held by ShowOpen, which therefore has to live as long as the
// chooser that uses this filter.
gboolean Offered(const GtkFileFilterInfo* info, gpointer types)
{
    return info->filename && ShouldEnablePath(info->filename, *static_cast<std::optional<std::vector<std::string>>*>(types));
}

// Keeps in `files` what the chooser holds as chosen when the user confirms. Read only after the
// dialog's loop returns, the choice could be gone: a folder still loading when the user
// confirmed clears the selection as its load ends, and the confirmed choice read as none.
void KeepConfirmedFiles(GtkWidget* panel, std::vector<std::string>* files)
{
    // The plus sign turns the lambda into a plain function pointer, which the callback cast needs.
    // `files` is written during the dialog's loop and must outlive the panel.
    g_signal_connect(panel, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         if (response != GTK_RESPONSE_ACCEPT) return;
                         auto* files = static_cast<std::vector<std::string>*>(data);
                         // A confirmation replaces the list, so a second response cannot add the
                         // same names twice.
                         files->clear();
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* n = names; n; n = n->next) files->push_back(Composed(static_cast<const char*>(n->data)));
                         g_slist_free_full(names, g_free);
                     }),
                     files);
}

}  // namespace

// Type codes come first, then extensions. For each of the two, the first filter decides whether it
// is used at all, and the first later filter without it ends the list. "*.swf;*.spl" adds "swf"
// and "spl", while "*.*" adds "*", which TypesToEnable reads as everything.
std::vector<std::string> FileTypeList(const std::vector<FileFilter>& filters)
{
    std::vector<std::string> types;
    if (filters.empty()) return types;
    // Type codes, as the desktop writes them.
    if (!filters[0].macTypes.empty()) {
        for (const FileFilter& f : filters) {
            if (f.macTypes.empty()) break;
            for (const std::string& piece : Split(f.macTypes)) {
                std::string code = piece.substr(0, kTypeCodeLength);
                // Shorter codes are filled up with null characters: "AB" becomes two letters and
                // two nulls between the quotes, and a longer code has been cut to four above.
                code.resize(kTypeCodeLength, '\0');
                types.push_back("'" + code + "'");
            }
        }
    }
    // Extensions.
    if (!filters[0].extensions.empty()) {
        for (const FileFilter& f : filters) {
            if (f.extensions.empty()) break;
            for (const std::string& piece : Split(f.extensions)) types.push_back(PathExtension(piece));
        }
    }
    return types;
}

// None means no limit, and it is the answer both for a "*" anywhere in the list and for a list
// with nothing usable left. Otherwise stars are removed and the last extension is kept: "sw*"
// becomes "sw", and "tar.gz" becomes "gz".
std::optional<std::vector<std::string>> TypesToEnable(const std::vector<std::string>& types)
{
    std::vector<std::string> enabled;
    for (const std::string& t : types)
        if (t == kEverything) return std::nullopt;
    for (std::string t : types) {
        t.erase(std::remove(t.begin(), t.end(), '*'), t.end());
        if (t.empty()) continue;
        const std::string extension = PathExtension(t);
        enabled.push_back(extension.empty() ? t : extension);
    }
    if (enabled.empty()) return std::nullopt;
    return enabled;
}

// Folders stay enabled whatever the types are, so that the user can walk through them. A path that
// cannot be examined is refused once there is a type list, and extensions are compared without
// regard to ASCII case, so "swf" admits "A.SWF".
bool ShouldEnablePath(const std::string& path, const std::optional<std::vector<std::string>>& types)
{
    if (!types) return true;
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    const std::string extension = PathExtension(path);
    for (const std::string& t : *types)
        if (g_ascii_strcasecmp(t.c_str(), extension.c_str()) == 0) return true;
    return false;
}

// The domain goes in front for Japanese, with a space, and for Korean, without one; for other
// languages it follows the title directly, so any space there has to be part of the title text.
// The domain is taken by value because "local" is replaced by "localhost".
std::string TitleWithDomain(const std::string& title, std::string domain, const std::string& language)
{
    if (domain == kLocalDomain) domain = kLocalHost;
    if (language == "ja") return domain + " " + title;
    if (language == "ko") return domain + title;
    return title + domain;
}

// Lays the text out on one line with the default font and converts from Pango's units, 1024 to the
// point: 153600 units are 150 points. With a cache, a known text returns before any layout is
// made, and a new one is stored with its width and height.
double TitleWidth(const std::string& text, MeasureTextHashTable* cache) {
    PangoFontMap* fonts = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(fonts);
    // The title's font as the cache names it: its description's hash and size.
    const PangoFontDescription* font = pango_context_get_font_description(context);
    const uint64_t fontValue = font ? pango_font_description_hash(font) : 0;
    const int32_t size = font ? pango_font_description_get_size(font) : 0;
    std::vector<uint16_t> units;
    std::u16string what;
    uint32_t key = 0;
    if (cache) {
        glong count = 0;
        gunichar2* utf16 = g_utf8_to_utf16(text.c_str(), glong(text.size()), nullptr, &count, nullptr);
        if (utf16) units.assign(utf16, utf16 + count);
        g_free(utf16);
        // The identity goes along with the short key, because different texts can hash to the same
        // key.
        what = MeasureTextHashTable::Identity(units.data(), int32_t(units.size()), fontValue, size, 0);
        key = MeasureTextHashTable::HashKey(units.data(), int32_t(units.size()), fontValue, size, 0);
        const MeasureTextHashTable::Node* hit = cache->Lookup(key, what);
        if (hit) {
            g_object_unref(context);
            return hit->width;
        }
    }
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, text.c_str(), -1);
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    g_object_unref(layout);
    g_object_unref(context);
    const double points = double(width) / PANGO_SCALE;
    if (cache)
        cache->Insert(key, float(points), float(double(height) / PANGO_SCALE), what);
    return points;
}

// Stores everything ShowOpen will need and clears the previous choice, so an abandoned run cannot
// leave its files to the next one. Filters count for the two file kinds only, and an empty type
// list is stored as none, which leaves the chooser unfiltered.
bool FileDialogManager::PrepareOpenPanel(int32_t kind, bool multiple, const char* domain,
                                         const std::vector<FileFilter>* filters, const std::string& startDirectory)
{
    kind_ = kind;
    multiple_ = multiple;
    types_.reset();
    chosen_.clear();
    const bool files = kind == kChooseFile || kind == kChooseFileForUpload;
    if (files && filters) {
        std::vector<std::string> list = FileTypeList(*filters);
        if (!list.empty()) types_ = std::move(list);
    }
    using namespace macsysinfo;
    if (kind == kChooseFileForUpload) {
        const std::string title = GetLocalizedUIString(kFileTransferTable, multiple ? kUploadManyTitle : kUploadTitle);
        // Without a player the width is still measured, only without a cache.
        openTitle_ = TitleWithDomain(title, RequestingDomain(domain, player_ ? player_->TextMeasureCache() : nullptr),
                                     UILanguage());
    } else {
        openTitle_ = GetLocalizedUIString(kChooserTable, kind == kChooseFile ? kFileChooserTitle : kDirectoryChooserTitle);
    }
    // A start folder that is not there is left to the desktop.
    struct stat st{};
    startDirectory_ = !startDirectory.empty() && stat(startDirectory.c_str(), &st) == 0 ? startDirectory : "";
    return true;
}

// Returns the chooser's answer on whichever thread asked. On the main thread the chooser is called
// directly, since queueing it and then waiting would block the very loop that has to show it. Any
// other thread blocks until the user has finished.
bool FileDialogManager::RunOnMainThread(bool save)
{
    if (std::this_thread::get_id() == mainThread_) return save ? ShowSave() : ShowOpen();
    GMainContext* main = g_main_context_default();
    // Another thread: the main loop shows the chooser while this one waits.
    struct Wait {
        Wait(FileDialogManager* s, bool v) : self(s), save(v) {}
        FileDialogManager* self;
        bool save;
        bool done = false;
        bool answer = false;
        std::mutex lock;
        std::condition_variable changed;
    } wait(this, save);
    // Always queued (a direct call would run here when the main loop is between iterations).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            const bool answer = w->save ? w->self->ShowSave() : w->self->ShowOpen();
            // Taken only after the chooser has closed, so the lock is not held while the dialog's
            // loop runs. Notifying under it keeps the waiting thread from leaving, and destroying
            // `wait`, before the notification is made.
            std::lock_guard<std::mutex> hold(w->lock);
            w->answer = answer;
            w->done = true;
            w->changed.notify_all();
            return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_main_context_wakeup(main);
    std::unique_lock<std::mutex> hold(wait.lock);
    // The condition covers a chooser that finished before the wait began, and wake-ups without
    // cause.
    wait.changed.wait(hold, [&] { return wait.done; });
    return wait.answer;
}

// Builds the chooser from the prepared fields, runs it and stores the choice in `chosen_`. Called
// through RunOnMainThread, because GTK is used here. False stands for a cancelled chooser, a
// player that has gone and dialogs that are not available.
bool FileDialogManager::ShowOpen()
{
    // Asked from another thread, the player may have gone before the main loop got here.
    if (!player_ || !MacCorePlayer::IsPlayerAlive(player_) || !ModalDialogsAvailable()) return false;
    const bool folders = !(kind_ == kChooseFile || kind_ == kChooseFileForUpload);
    GtkWidget* panel = gtk_file_chooser_dialog_new(
        openTitle_.empty() ? nullptr : openTitle_.c_str(), nullptr,
        folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    gtk_file_chooser_set_select_multiple(chooser, multiple_);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!startDirectory_.empty()) gtk_file_chooser_set_current_folder(chooser, startDirectory_.c_str());
    // The filter keeps a pointer to this local, so the panel is destroyed before the function
    // returns.
    std::optional<std::vector<std::string>> enabled = types_ ? TypesToEnable(*types_) : std::nullopt;
    if (enabled) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, Offered, &enabled, nullptr);
        gtk_file_chooser_set_filter(chooser, filter);
    }
    player_->RestoreArrowCursor();
    std::vector<std::string> chosen;
    // Connected before the dialog runs, so that the choice is copied at the moment of the
    // response.
    KeepConfirmedFiles(panel, &chosen);
    player_->modalRunActive = true;
    const bool confirmed = RunTrackedDialog(panel) == GTK_RESPONSE_ACCEPT;
    if (!confirmed) chosen.clear();
    // Destroyed before the player is checked, so the panel goes on both ways out.
    gtk_widget_destroy(panel);
    // A player gone while its chooser ran is not touched.
    if (!MacCorePlayer::IsPlayerAlive(player_)) return false;
    player_->modalRunActive = false;
    chosen_ = std::move(chosen);
    // Cancelled: the type filter goes.
    if (!confirmed) types_.reset();
    return confirmed;
}

bool FileDialogManager::RunOpenPanel()
{
    // Copied before the wait, so that the check afterwards reads no field of the manager, whose
    // player may have gone by then.
    const MacCorePlayer* player = player_;
    const bool confirmed = RunOnMainThread(false);
    return confirmed && MacCorePlayer::IsPlayerAlive(player);
}

// Hands the choice over once: the fields are emptied, and a second call without a new run returns
// an empty list.
std::vector<std::string> FileDialogManager::GetOpenPanelResults()
{
    types_.reset();
    std::vector<std::string> results = std::move(chosen_);
    chosen_.clear();
    // A folder chooser gives one folder.
    const bool files = kind_ == kChooseFile || kind_ == kChooseFileForUpload;
    if (!files && results.size() > 1) results.resize(1);
    return results;
}

// None covers a cancelled chooser, a player that has gone and an empty choice alike, so a returned
// list holds at least one path.
std::optional<std::vector<std::string>> FileDialogManager::RunOpenDialog(int32_t kind, bool multiple,
                                                                          const char* domain,
                                                                          const std::vector<FileFilter>* filters,
                                                                          const std::string& startDirectory)
{
    PrepareOpenPanel(kind, multiple, domain, filters, startDirectory);
    if (!RunOpenPanel()) return std::nullopt;
    std::vector<std::string> results = GetOpenPanelResults();
    if (results.empty()) return std::nullopt;
    return results;
}

bool FileDialogManager::PrepareSavePanel(const char* domain, const std::string& defaultName)
{
    saveTitle_ = TitleWithDomain(macsysinfo::GetLocalizedUIString(macsysinfo::kFileTransferTable, kDownloadSaveTitle),
                                 RequestingDomain(domain, player_ ? player_->TextMeasureCache() : nullptr),
                                 macsysinfo::UILanguage());
    defaultName_ = defaultName;
    // A path nobody collected from an earlier run must not pass for the result of this one.
    saved_.reset();
    return true;
}

bool FileDialogManager::ShowSave()
{
    if (!player_ || !MacCorePlayer::IsPlayerAlive(player_) || !ModalDialogsAvailable()) return false;
    GtkWidget* panel = gtk_file_chooser_dialog_new(saveTitle_.empty() ? nullptr : saveTitle_.c_str(), nullptr,
                                                   GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                   "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    // GTK itself asks before an existing file is accepted, so the caller gets the path only after
    // the user has agreed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, defaultName_.c_str());
    std::vector<std::string> confirmedFiles;
    KeepConfirmedFiles(panel, &confirmedFiles);
    player_->modalRunActive = true;
    const bool confirmed = RunTrackedDialog(panel) == GTK_RESPONSE_ACCEPT;
    std::optional<std::string> path;
    // A confirmation can come without a local file name; the path then stays none and the run
    // counts as not confirmed.
    if (confirmed && !confirmedFiles.empty()) path = confirmedFiles.front();
    gtk_widget_destroy(panel);
    if (!MacCorePlayer::IsPlayerAlive(player_)) return false;
    player_->modalRunActive = false;
    saved_ = path;
    return confirmed && path;
}

bool FileDialogManager::RunSavePanel()
{
    // As in RunOpenPanel, the local copy serves the check after the wait.
    const MacCorePlayer* player = player_;
    const bool confirmed = RunOnMainThread(true);
    return confirmed && MacCorePlayer::IsPlayerAlive(player);
}

std::optional<std::string> FileDialogManager::GetSavePanelResult()
{
    std::optional<std::string> path = std::move(saved_);
    // Moving out of an optional leaves it holding an emptied string, so it has to be reset for the
    // next call to find none.
    saved_.reset();
    if (path && path->empty()) return std::nullopt;
    return path;
}

// `result` is written only on success; on false it keeps what the caller had in it. No domain or
// filters are passed, as a folder chooser uses neither.
bool FileDialogManager::ChooseDirectory(const std::string& title, const std::string& startDirectory,
                                        std::string* result)
{
    (void)title;  // the chooser's title comes from the interface strings
    PrepareOpenPanel(kChooseDirectory, false, nullptr, nullptr, startDirectory);
    if (!RunOpenPanel()) return false;
    std::vector<std::string> chosen = GetOpenPanelResults();
    if (chosen.empty()) return false;
    *result = chosen.front();
    return true;
}
