#pragma once
// The list of recently opened documents behind the Open Recent menu, oldest first, kept in the
// user's defaults under "RecentlyOpenedDocuments".
#include <string>
#include <vector>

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

private:
    UserDefaults& defaults_;
};
