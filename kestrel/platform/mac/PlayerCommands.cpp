#include "kestrel/platform/mac/PlayerCommands.h"

#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/PlatformMenu.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/PlayerUIStrings.h"

namespace {

// Interface texts of the commands.
constexpr int32_t kText100Percent = 4002;
constexpr int32_t kTextShowAll = 4003;
constexpr int32_t kTextFullScreen = 4004;
constexpr int32_t kTextPlay = 4009;

class CommandHandler : public MenuItemHandler {
public:
    explicit CommandHandler(std::function<void()> run) : run_(std::move(run)) {}
    bool Select(bool) override
    {
        if (run_) run_();
        return true;
    }

private:
    std::function<void()> run_;
};

} // namespace

std::vector<PlayerCommand> PlayerViewCommands(PlatformPlayerBase* player, coreplayer::View* view)
{
    std::vector<PlayerCommand> commands;
    if (!player || !player->showFullMenu) return commands;
    auto ready = [player] { return player->rootMovie != nullptr && !player->halted; };
    auto scale = [player](int32_t mode) {
        return PlayerCommand{PlayerCommand::kView,
                             mode == PlatformPlayerBase::kScaleNoScale ? kText100Percent : kTextShowAll,
                             [player, mode] { return player->scaleMode == mode; },
                             [player] { return player->rootMovie != nullptr && !player->halted; },
                             [player, mode] { player->scaleMode = mode; }};
    };
    commands.push_back(scale(PlatformPlayerBase::kScaleNoScale));
    commands.push_back(scale(PlatformPlayerBase::kScaleShowAll));
    commands.push_back({PlayerCommand::kView, kTextFullScreen,
                        [view] { return view && view->Client() && view->Client()->IsFullScreen(); }, ready,
                        [player] {
                            if (player->onFullScreen) player->onFullScreen(true, false);
                        }});
    commands.push_back({PlayerCommand::kControl, kTextPlay, [player] { return !player->paused; }, ready,
                        [player] { player->paused = !player->paused; }});
    return commands;
}

std::string PlayerCommandLabel(const PlayerCommand& command)
{
    const char* text = PlayerUIText(command.textId, PlayerUILanguageRow(macsysinfo::GetLanguageTag().c_str()));
    return text ? text : "";
}

std::shared_ptr<MacPlatformMenu> BuildPlayerContextMenu(PlatformPlayerBase* player, coreplayer::View* view)
{
    auto menu = MacPlatformMenu::Create(player);
    const std::vector<PlayerCommand> commands = PlayerViewCommands(player, view);
    for (size_t i = 0; i < commands.size(); ++i) {
        const PlayerCommand& c = commands[i];
        // A separator between the groups.
        if (i > 0 && commands[i - 1].group != c.group)
            menu->InsertItem(MacPlatformMenuItem::Create(player, nullptr, true), menu->GetItemCount());
        auto item = MacPlatformMenuItem::Create(player, std::make_shared<CommandHandler>(c.run), false);
        item->SetLabel(PlayerCommandLabel(c));
        item->SetChecked(c.checked && c.checked());
        item->SetEnabled(!c.enabled || c.enabled());
        menu->InsertItem(item, menu->GetItemCount());
    }
    return menu;
}
