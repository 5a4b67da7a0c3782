#include "kestrel/platform/mac/ScriptFileChooser.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/platform/mac/FileDialogs.h"
#include "kestrel/platform/mac/MacCorePlayer.h"

namespace {

// What the chooser thread and the player share; the thread keeps it after the player let go.
struct ChooserState {
    explicit ChooserState(MacCorePlayer* player) : dialogs(player) {}
    FileDialogManager dialogs;
    std::atomic<bool> answered{false};
    std::mutex lock;
    std::vector<std::string> chosen;
};

// The players whose chooser is open, whichever script language asked (main thread only).
std::set<const MacCorePlayer*>& PlayersChoosing() {
    static std::set<const MacCorePlayer*> choosing;
    return choosing;
}

class ThreadedChooser final : public avm1::FileChooserJob {
public:
    ThreadedChooser(std::shared_ptr<ChooserState> state, const MacCorePlayer* player)
        : state_(std::move(state)), player_(player) {
        PlayersChoosing().insert(player_);
    }
    ~ThreadedChooser() override { PlayersChoosing().erase(player_); }
    bool Answered() override { return state_->answered; }
    std::vector<std::string> Chosen() override {
        std::lock_guard<std::mutex> hold(state_->lock);
        return state_->chosen;
    }

private:
    std::shared_ptr<ChooserState> state_;
    const MacCorePlayer* player_;
};

void RunChooser(const std::shared_ptr<ChooserState>& state, const avm1::FileChooserRequest& request,
                const std::string& domain) {
    std::vector<std::string> chosen;
    FileDialogManager& dialogs = state->dialogs;
    if (request.save) {
        if (dialogs.PrepareSavePanel(domain.c_str(), request.defaultName) && dialogs.RunSavePanel())
            if (std::optional<std::string> path = dialogs.GetSavePanelResult()) chosen.push_back(*path);
    } else {
        std::vector<FileFilter> filters;
        for (const avm1::FileTypeFilter& f : request.filters) filters.push_back({f.description, f.extensions, f.macTypes});
        if (auto paths = dialogs.RunOpenDialog(kChooseFileForUpload, request.multiple, domain.c_str(),
                                               filters.empty() ? nullptr : &filters, ""))
            chosen = std::move(*paths);
    }
    std::lock_guard<std::mutex> hold(state->lock);
    state->chosen = std::move(chosen);
    state->answered = true;
}

}  // namespace

std::unique_ptr<avm1::FileChooserJob> StartScriptFileChooser(MacCorePlayer* player,
                                                             const avm1::FileChooserRequest& request) {
    // One chooser per player at a time, for the movies of both script languages.
    if (!player || PlayersChoosing().count(player)) return nullptr;
    // The movie's settings domain; without a sandbox, the domain of its URL.
    std::string domain = request.requesterDomain.empty() ? UrlDomainPart(request.requesterUrl) : request.requesterDomain;
    if (domain.empty()) domain = "local";
    auto state = std::make_shared<ChooserState>(player);
    // Not joined: a chooser still open when the player goes must not hold up the main thread
    // it waits for; the answer then goes nowhere.
    std::thread([state, request, domain] {
        pthread_setname_np(pthread_self(), "BrowseInfo");
        RunChooser(state, request, domain);
    }).detach();
    return std::make_unique<ThreadedChooser>(state, player);
}
