#pragma once
// Where a file that came from the web came from, kept with the file in the freedesktop
// attributes the desktop's file managers and browsers read: user.xdg.origin.url (the data's
// own address, else the page's) and user.xdg.referrer.url (the page that led to it).
#include <string>

// False when the file cannot carry them (a missing file, a file system without user
// attributes).
bool MarkFileOrigin(const std::string& file, const std::string& dataURL, const std::string& originURL);
bool ClearFileOrigin(const std::string& file);
bool HasFileOrigin(const std::string& file);
