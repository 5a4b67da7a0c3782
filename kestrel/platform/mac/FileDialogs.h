#pragma once
// The file choosers a player's scripts and file transfers ask for: the open chooser (files, one
// or several, with type filters; or a folder), the save chooser of downloads and the folder
// chooser. The choosers run modally on the main thread; a caller on another thread waits for
// the answer. Paths come back in composed form (NFC).
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class MacCorePlayer;
class MeasureTextHashTable;

// One filter of an open chooser: its description and ";"-separated lists of extension
// patterns ("*.jpg") and four-character type codes.
struct FileFilter {
    std::string description;
    std::string extensions;
    std::string macTypes;
};

// What the chooser asks for.
enum ChooserKind : int32_t {
    kChooseDirectory = 0,
    kChooseFile = 1,
    kChooseFileForUpload = 2,
};

// The types a filter list enables: the type codes (as the desktop names them, 'CODE'), then the
// extensions, each half ending at the first filter without entries of its kind.
std::vector<std::string> FileTypeList(const std::vector<FileFilter>& filters);
// The entries the chooser matches names against; none when everything is enabled ("*").
std::optional<std::vector<std::string>> TypesToEnable(const std::vector<std::string>& types);
// Whether the chooser offers the item: folders always (to move through them); files whose
// extension is one of the types, ignoring case; missing items never.
bool ShouldEnablePath(const std::string& path, const std::optional<std::vector<std::string>>& types);
// A chooser's title with the domain that asked: domain first for Japanese (with a space) and
// Korean (without), after the title for every other language. "local" reads "localhost".
std::string TitleWithDomain(const std::string& title, std::string domain, const std::string& language);
// A title's width in points in the desktop's font; a measurement already in the cache is not
// made again (no cache: always measured).
double TitleWidth(const std::string& text, MeasureTextHashTable* cache);

// A player's choosers.
class FileDialogManager {
public:
    // Title widths in points.
    static constexpr double kTitleDomainWidth = 250;

    // Made on the main thread, where the choosers run.
    explicit FileDialogManager(MacCorePlayer* player) : player_(player), mainThread_(std::this_thread::get_id()) {}

    bool PrepareOpenPanel(int32_t kind, bool multiple, const char* domain, const std::vector<FileFilter>* filters,
                          const std::string& startDirectory);
    // True when the user confirmed. Cancelling drops the type filter.
    bool RunOpenPanel();
    // The chosen paths; a folder chooser gives one. The type filter is dropped.
    std::vector<std::string> GetOpenPanelResults();
    // Prepare, run and results in one: none when nothing was chosen.
    std::optional<std::vector<std::string>> RunOpenDialog(int32_t kind, bool multiple, const char* domain,
                                                          const std::vector<FileFilter>* filters,
                                                          const std::string& startDirectory);

    bool PrepareSavePanel(const char* domain, const std::string& defaultName);
    bool RunSavePanel();
    // The chosen path, once; none when nothing was chosen.
    std::optional<std::string> GetSavePanelResult();

    bool ChooseDirectory(const std::string& title, const std::string& startDirectory, std::string* result);

    bool HasTypeFilter() const { return types_.has_value(); }
    const std::string& OpenTitle() const { return openTitle_; }
    const std::string& SaveTitle() const { return saveTitle_; }

private:
    struct OpenRequest;
    bool RunOnMainThread(bool save);
    bool ShowOpen();
    bool ShowSave();

    MacCorePlayer* player_;
    std::thread::id mainThread_;
    int32_t kind_ = kChooseFile;
    bool multiple_ = false;
    std::optional<std::vector<std::string>> types_;
    std::string openTitle_, saveTitle_, startDirectory_, defaultName_;
    std::vector<std::string> chosen_;
    std::optional<std::string> saved_;
};
