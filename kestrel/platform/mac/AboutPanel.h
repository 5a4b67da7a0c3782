#pragma once
// The application's standard About panel: its name, version and what it is. Shown beside the
// windows (not modal); showing it again brings the one already up to the front.
#include <string>

// The panel's window title, by which a user (or a test) finds it.
std::string AboutPanelTitle();
void ShowAboutPanel();

// The program's icon for its windows and its About panel, from the icons installed with it
// (<prefix>/share/icons, beside <prefix>/bin where the program is; in the build tree too).
void UseProgramIcon(const std::string& programFolder);
// The icon's name in the desktop's icon theme.
constexpr const char* kProgramIconName = "kestrel-player";
