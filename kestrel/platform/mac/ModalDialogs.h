#pragma once
// The application-modal dialogs the player core can raise while a movie runs: the local-file
// security warning, the slow-script question, the script-exception report and the
// connect-to-debugger choice. Each runs its own modal loop on the main thread.
#include <cstdint>
#include <string>

// Modal results: the first (default) choice, the second one, and a dialog that was closed or
// ended by the runtime shutting down.
constexpr int32_t kModalFirstChoice = 1000;
constexpr int32_t kModalSecondChoice = 1001;
constexpr int32_t kModalAborted = -1001;

// 1000 Settings, 1001 OK, -1001 closed.
int32_t RunLocalSecurityDialog(const char* application, const char* location);
// A local movie asks to open a page in the browser: true only when Open was pressed.
bool RunLocalNavigationDialog(const std::string& movie, const std::string& url);
// Older content asks to read a neighbouring host of its domain: true only when Allow was
// pressed; `remember` tells whether the user asked for the answer to be kept.
bool RunCrossDomainDialog(const std::string& accessor, const std::string& provider, bool* remember);
// A movie's site asks to store more on this computer than its limit allows: true only when
// Allow was pressed.
bool RunStorageDialog(const std::string& domain, int32_t kilobytes);
// False only when the second (no) button was pressed.
bool RunKillScriptDialog(const std::string& message, const std::string& yesTitle, const std::string& noTitle);
// 1000 Continue, 1001 Dismiss All, -1001 closed.
int32_t RunExceptionDialog(const std::string& message);
// Whether to connect; `showAtLaunch` goes in and comes back (also when closed); `host` receives
// the address typed when the remote host is chosen (may be null).
bool RunConnectToDebuggerDialog(bool* showAtLaunch, std::string* host, bool* hostGiven);
// Ends every open dialog as closed (the runtime is shutting down).
void CloseModalDialogs();
typedef struct _GtkWidget GtkWidget;
// Runs a toolkit dialog modally as one of these dialogs (a shutdown ends it too); its response.
int32_t RunTrackedDialog(GtkWidget* dialog);
// Whether dialogs can be shown: the toolkit has a display.
bool ModalDialogsAvailable();
// A plain notice with one OK button.
void RunNoticeDialog(const std::string& message, const std::string& detail);
// The player version shown in dialog titles.
const char* PlayerVersionNumber();
