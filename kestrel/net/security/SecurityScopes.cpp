/*
 * Swaps the player's current and secondary contexts for new ones and puts both back from the saved
 * pair, once for each switch that took effect.
 */
#include "kestrel/net/security/SecurityScopes.h"

void SecurityContextSwitch::Switch(std::shared_ptr<SecurityContext> context)
{
    if (!context || !player_ || active_) return;
    const std::shared_ptr<SecurityContext>& current = player_->current;
    // A data context becomes current only when no other context is running.
    if (context->isData && current) return;
    if (context == current) return;
    // 4. A clone of the running domain's context: version 7 and later change nothing, older
    // movies keep acting on the running context.
    std::shared_ptr<SecurityContext> secondary = context;
    if (context->isClone && current && !player_->buildingGlobalObject &&
        current->GetSecurityDomain() == context->GetSecurityDomain()) {
        // With a version 8 movie running, its clone changes nothing; with version 6 the clone
        // becomes current and the running context secondary.
        if (current->swfVersion >= 7) return;
        secondary = current;
    }
    savedCurrent_ = player_->current;
    savedSecondary_ = player_->secondary;
    player_->current = std::move(context);
    player_->secondary = std::move(secondary);
    active_ = true;
}

void SecurityContextSwitch::Leave()
{
    if (!active_) return;
    player_->current = std::move(savedCurrent_);
    active_ = false;
    savedCurrent_.reset();
    player_->secondary = std::move(savedSecondary_);
    savedSecondary_.reset();
}
