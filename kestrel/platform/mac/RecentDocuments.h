#pragma once
// The list of recently opened documents behind the Open Recent menu, oldest first, kept in the
// user's defaults under "RecentlyOpenedDocuments".
#include <functional>
#include <string>
#include <vector>

#include "kestrel/platform/host/PlayerWindow.h"

class UserDefaults;

class RecentDocuments {
public:
    static constexpr const char* kKey = "RecentlyOpenedDocuments";

    explicit RecentDocuments(UserDefaults& defaults) : defaults_(defaults) {}
    // Records an opened document as the most recent one; the others keep their order. The
    // process-serial-number argument some launchers pass ("-psn...") is never recorded.
    void Add(const std::string& document);
    void Clear();
    // Oldest first, as stored.
    std::vector<std::string> Stored() const;
    // As the menu shows them: the most recent at the top.
    std::vector<std::string> MenuOrder() const;

    // The Open Recent submenu: the documents, most recent at the top, each opening itself; a
    // separator; Clear Menu, enabled while there is anything to clear.
    std::vector<MenuCommand> Menu(std::function<void(const std::string&)> open);

private:
    UserDefaults& defaults_;
};
