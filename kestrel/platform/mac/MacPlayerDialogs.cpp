// The player's questions to the user: the slow-script question, the local-file security
// warning, the settings movies' file chooser, uncaught script errors and the debugger's host.
#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/platform/mac/FileDialogs.h"
#include "kestrel/platform/mac/MacCorePlayer.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/platform/mac/SettingsPanelDialog.h"
#include "kestrel/player/PlayerUIStrings.h"

namespace {

// The player's interface texts of the slow-script question.
constexpr int32_t kSlowScriptQuestion = 4052;
constexpr int32_t kSlowScriptYes = 4053;
constexpr int32_t kSlowScriptNo = 4054;
// ShowSecurityDialog answers with one of these two numbers: 2 when the dialog's first choice was
// taken, 1 for any other answer.
constexpr int32_t kSettingsChosen = 2;
constexpr int32_t kNotChosen = 1;
constexpr char kLocalHost[] = "localhost";

// The language row is worked out again on each call from the current language tag. A text the
// table lacks comes back as an empty string, because building a std::string from a null pointer is
// undefined.
std::string UIText(int32_t id)
{
    const char* text = PlayerUIText(id, PlayerUILanguageRow(macsysinfo::GetLanguageTag().c_str()));
    return text ? text : "";
}

// One exception dialog of the process at a time.
bool gExceptionDialogUp = false;

}  // namespace

bool MacCorePlayer::RunModalAlert()
{
    // Without modal dialogs the base class decides. With them the timer is not suspended here,
    // unlike in the other questions.
    if (!ModalDialogsAvailable()) return CorePlayer::RunModalAlert();
    RestoreArrowCursor();
    // The core holds its timer while the question is up.
    return RunKillScriptDialog(UIText(kSlowScriptQuestion), UIText(kSlowScriptYes), UIText(kSlowScriptNo));
}

bool MacCorePlayer::CanAskCrossDomainRead() { return ModalDialogsAvailable(); }

bool MacCorePlayer::CanShowSettingsPanel() { return ModalDialogsAvailable(); }

// With no dialogs available the answer is false, the same as a panel closed without applying, and
// `state` is left untouched. SuspendTimer and ResumeTimer bracket the modal run, so any new way
// out between them has to resume the timer as well.
bool MacCorePlayer::RunSettingsPanel(SettingsPanelState& state)
{
    if (!ModalDialogsAvailable()) return false;
    RestoreArrowCursor();
    SuspendTimer();
    const bool apply = RunSettingsPanelDialog(state);
    ResumeTimer();
    return apply;
}

// `remember` is handed straight to the dialog. When dialogs are unavailable the read is refused
// and `*remember` keeps the value the caller gave it.
bool MacCorePlayer::AskCrossDomainRead(const std::string& accessor, const std::string& provider, bool* remember)
{
    if (!ModalDialogsAvailable()) return false;
    RestoreArrowCursor();
    SuspendTimer();
    const bool allow = RunCrossDomainDialog(accessor, provider, remember);
    ResumeTimer();
    return allow;
}

bool MacCorePlayer::CanAskProductDownload() { return ModalDialogsAvailable(); }

bool MacCorePlayer::AskProductDownload(const std::string& product)
{
    if (!ModalDialogsAvailable()) return false;
    RestoreArrowCursor();
    SuspendTimer();
    // The slow-script dialog serves here as a plain two-button question: true stands for the first
    // button, "Install".
    const bool yes = RunKillScriptDialog("This movie asks to download and install " + product + ".", "Install", "Cancel");
    ResumeTimer();
    return yes;
}

int32_t MacCorePlayer::ShowSecurityDialog(const char* application, const char* location, bool flag)
{
    if (!ModalDialogsAvailable()) return CorePlayer::ShowSecurityDialog(application, location, flag);
    // `flag` matters only to the base class's version above; the dialog here is told the
    // application and location alone.
    return RunLocalSecurityDialog(application, location) == kModalFirstChoice ? kSettingsChosen : kNotChosen;
}

std::optional<std::vector<std::string>> MacCorePlayer::ChooseLocalPaths(int32_t kind, const std::string& folder)
{
    if (!ModalDialogsAvailable()) return std::nullopt;
    RestoreArrowCursor();
    FileDialogManager dialogs(this);
    // The player's own movies ask, from the local host.
    return dialogs.RunOpenDialog(kind == kChooseFile || kind == kChooseFileForUpload ? kind : kChooseDirectory, true,
                                 kLocalHost, nullptr, folder);
}

bool MacCorePlayer::AskLocalNavigation(const std::string& movieURL, const std::string& url)
{
    if (!ModalDialogsAvailable()) return false;
    std::string movie;
    // The user sees the movie as a file path when its URL converts to one, otherwise the URL text
    // as it came.
    if (!ConvertURLToFilePath(movieURL, movie, false, true)) movie = movieURL;
    RestoreArrowCursor();
    SuspendTimer();
    const bool open = RunLocalNavigationDialog(movie, url);
    ResumeTimer();
    return open;
}

bool MacCorePlayer::NavigateToURL(const std::string& url, const std::string& query, const std::string& window) {
    // The browser is started with the URL alone: it cannot be told which window to use, so
    // every page opens where the browser puts new ones.
    (void)window;
    return macsysinfo::OpenURLInDefaultBrowser(url.c_str(), query.empty() ? nullptr : query.c_str());
}

std::string MacCorePlayer::GetUserLanguage() { return macsysinfo::UILanguage(); }

void MacCorePlayer::ShowScriptExceptionDialog(const char* message)
{
    // An error raised while the dialog is already up is dropped, not queued. The process-wide flag
    // covers all players, so an early return added further down would have to clear it.
    if (gExceptionDialogUp || !showScriptExceptionDialogs || !ModalDialogsAvailable()) return;
    gExceptionDialogUp = true;
    SuspendTimer();
    // Only the root player shows it.
    if (IsRootPlayer()) {
        const int32_t answer = RunExceptionDialog(message ? message : "");
        ResumeTimer();
        // The second choice turns off later dialogs too, since this flag is tested on entry.
        if (answer == kModalSecondChoice) showScriptExceptionDialogs = false;
    } else {
        ResumeTimer();
    }
    gExceptionDialogUp = false;
}

std::optional<std::string> MacCorePlayer::AskDebuggerHost()
{
    if (!ModalDialogsAvailable()) return std::nullopt;
    DebuggerSettings settings;
    LoadDebuggerSettings(settings);
    bool showAtLaunch = !settings.dontShow;
    std::string host;
    bool hostGiven = false;
    SuspendTimer();
    const bool connect = RunConnectToDebuggerDialog(&showAtLaunch, &host, &hostGiven);
    ResumeTimer();
    std::optional<std::string> answer;
    if (connect) {
        // A typed host such as `devbox` is stored as the machine, with localhost off, and is also
        // the answer. With none typed, localhost is on, the machine is emptied and the answer is
        // "localhost". If the user does not connect, the loaded host settings are saved back
        // unchanged.
        settings.localhost = !hostGiven;
        settings.machine = hostGiven ? host : "";
        answer = hostGiven ? host : kLocalHost;
    }
    // The show-at-launch choice is kept whatever the answer.
    settings.dontShow = !showAtLaunch;
    SaveDebuggerSettings(settings);
    return answer;
}

void MacCorePlayer::ShowDebuggerConnectFailed()
{
    if (!ModalDialogsAvailable()) return;
    const std::string header = macsysinfo::LocalizedString("DebugFailed_Header", "Orvane Kestrel Player");
    const std::string text = macsysinfo::LocalizedString(
        "DebugFailed_Message",
        "A connection to the Debugger or Profiler could not be established by Orvane Kestrel Player.");
    SuspendTimer();
    RunNoticeDialog(header, text);
    ResumeTimer();
}
