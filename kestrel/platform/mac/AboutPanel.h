#pragma once
// The application's standard About panel: its name, version and what it is. Shown beside the
// windows (not modal); showing it again brings the one already up to the front.
#include <string>

// The panel's window title, by which a user (or a test) finds it.
std::string AboutPanelTitle();
void ShowAboutPanel();
