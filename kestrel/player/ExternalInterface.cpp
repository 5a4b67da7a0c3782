/*
 * Carries calls between movie code and the script of a hosting page, and converts the text they
 * exchange. Outgoing scripts and requests pass the caller's access check and then ToPage, which
 * raises the player's in-call flag around them. Calls from the host go through CallIn, which finds
 * the callback by name in a state the player makes on first use. Callbacks that go are moved into
 * local lists first, so their destructors run when the state's own lists are already in order.
 */
#include "kestrel/player/ExternalInterface.h"

#include <algorithm>

#include "kestrel/player/CorePlayer.h"

// The order of tests in __kestrel__toXML matters. In script undefined == null holds, so undefined
// is told apart before null; typeof null is "object", and dates and arrays are objects too, so all
// three come before the general object case. A function fits none of them and is sent as null. The
// escaping replaces the ampersand first, or those of the other entities would be escaped again.
const char ExternalInterface::kPagePrelude[] =
    "function __kestrel__arrayToXML(obj) {"
    " var s = \"<array>\";"
    " for (var i = 0; i < obj.length; i++) {"
    " s += \"<property id=\\\"\" + i + \"\\\">\" + __kestrel__toXML(obj[i]) + \"</property>\"; }"
    " return s + \"</array>\"; }\n"
    "function __kestrel__argumentsToXML(obj, index) {"
    " var s = \"<arguments>\";"
    " for (var i = index; i < obj.length; i++) { s += __kestrel__toXML(obj[i]); }"
    " return s + \"</arguments>\"; }\n"
    "function __kestrel__objectToXML(obj) {"
    " var s = \"<object>\";"
    " for (var prop in obj) {"
    " s += \"<property id=\\\"\" + prop + \"\\\">\" + __kestrel__toXML(obj[prop]) + \"</property>\"; }"
    " return s + \"</object>\"; }\n"
    "function __kestrel__escapeXML(s) {"
    " return s.replace(/&/g, \"&amp;\").replace(/</g, \"&lt;\").replace(/>/g, \"&gt;\")"
    ".replace(/\"/g, \"&quot;\").replace(/'/g, \"&apos;\"); }\n"
    "function __kestrel__toXML(value) {"
    " var type = typeof value;"
    " if (type == \"string\") return \"<string>\" + __kestrel__escapeXML(value) + \"</string>\";"
    " else if (type == \"undefined\") return \"<undefined/>\";"
    " else if (type == \"number\") return \"<number>\" + value + \"</number>\";"
    " else if (value == null) return \"<null/>\";"
    " else if (type == \"boolean\") return value ? \"<true/>\" : \"<false/>\";"
    " else if (value instanceof Date) return \"<date>\" + value.getTime() + \"</date>\";"
    " else if (value instanceof Array) return __kestrel__arrayToXML(value);"
    " else if (type == \"object\") return __kestrel__objectToXML(value);"
    " else return \"<null/>\"; }\n";

namespace externalinterface {

// While text goes to the page, the player knows it is inside such a call.
bool ToPage(CorePlayer* player, bool callOut, const std::string& text, std::string* reply) {
    ExternalPage* page = player->externalPage;
    if (!page) return false;
    // The earlier value is put back rather than false: if the page's script calls into the movie
    // and that calls out again, the outer call is still under way when the inner one returns.
    const bool was = player->inExternalInterfaceCall;
    player->inExternalInterfaceCall = true;
    const bool answered = callOut ? page->CallOut(text, reply) : page->EvaluateScript(text, reply);
    player->inExternalInterfaceCall = was;
    return answered;
}

}  // namespace externalinterface

bool ExternalInterface::StandardAccess(CorePlayer* player, const SecurityContext* context) {
    return player && player->CanScriptPage(context, false);
}

void ExternalInterface::InitPage(CorePlayer* player, const SecurityContext* context,
                                 const ExternalAccessCheck& check) {
    ExternalInterfaceState& state = player->GetExternalInterfaceState();
    if (state.initialised) return;
    if (check(player, context)) {
        std::string ignored;
        externalinterface::ToPage(player, false, kPagePrelude, &ignored);
    }
    // Set whether or not the prelude went, so the first call settles it for this player.
    state.initialised = true;
}

bool ExternalInterface::AddCallback(CorePlayer* player, std::unique_ptr<ExternalCallback> callback,
                                    std::pair<std::string, std::string>* refusedURLs) {
    if (!callback) return false;
    ExternalInterfaceState& state = player->GetExternalInterfaceState();
    auto same = std::find_if(state.callbacks.begin(), state.callbacks.end(),
                             [&](const std::unique_ptr<ExternalCallback>& c) { return c->name == callback->name; });
    // Copied now, because the callback is moved into the list before the page is told the name.
    const std::string name = callback->name;
    if (same != state.callbacks.end()) {
        const SecurityContext* mine = callback->context.get();
        const SecurityContext* theirs = (*same)->context.get();
        // The same context, or none on both sides, may replace freely. With a context on one side
        // only there is nothing to compare, and the takeover is refused.
        if (mine != theirs && (!mine || !theirs || !mine->CanAccess(theirs, true))) {
            if (refusedURLs)
                *refusedURLs = {mine ? mine->GetURL().url : std::string(), theirs ? theirs->GetURL().url : std::string()};
            return false;
        }
        // The replaced callback is kept alive because this registration may come from inside its
        // own Invoke. The new one takes its slot, so the list holds one entry per name.
        state.retired.push_back(std::move(*same));
        *same = std::move(callback);
    } else {
        state.callbacks.insert(state.callbacks.begin(), std::move(callback));
    }
    if (player->externalPage) player->externalPage->AddCallback(name);
    return true;
}

bool ExternalInterface::EvaluateInPage(CorePlayer* player, const SecurityContext* context, const std::string& script,
                                       const ExternalAccessCheck& check, std::string* reply) {
    // False stands alike for an empty script, a refusal and a page without a reply.
    if (script.empty() || !check(player, context)) return false;
    return externalinterface::ToPage(player, false, script, reply);
}

bool ExternalInterface::CallOut(CorePlayer* player, const SecurityContext* context, const std::string& request,
                                const ExternalAccessCheck& check, std::string* reply) {
    if (request.empty() || !check(player, context)) return false;
    return externalinterface::ToPage(player, true, request, reply);
}

void ExternalInterface::RemoveAllCallbacks(ExternalInterfaceState& state) {
    // Taken out first: a callback's destruction must not meet a list being cleared.
    std::vector<std::unique_ptr<ExternalCallback>> going;
    going.swap(state.callbacks);
    std::vector<std::unique_ptr<ExternalCallback>> retired;
    // Locals are destroyed in reverse order, so the retired callbacks die before the current ones.
    retired.swap(state.retired);
}

void ExternalInterface::RemoveCallbacksOf(ExternalInterfaceState& state, const void* movie, bool everything) {
    // Without `everything`, a virtual machine callback stays even when its movie matches.
    auto goes = [&](const std::unique_ptr<ExternalCallback>& c) {
        return c->BelongsTo(movie) && (everything || !c->IsVirtualMachineCallback());
    };
    // Holds what is taken out until the function ends, so no destructor runs while the loops below
    // hold iterators into the lists.
    std::vector<std::unique_ptr<ExternalCallback>> going;
    for (auto it = state.callbacks.begin(); it != state.callbacks.end();) {
        if (goes(*it)) {
            going.push_back(std::move(*it));
            it = state.callbacks.erase(it);
        } else {
            ++it;
        }
    }
    // A replaced callback lives until its movie goes.
    for (auto it = state.retired.begin(); it != state.retired.end();) {
        // The callback's kind is not asked here: a retired one goes with its movie in either case.
        if (everything || (*it)->BelongsTo(movie)) {
            going.push_back(std::move(*it));
            it = state.retired.erase(it);
        } else {
            ++it;
        }
    }
}

bool ExternalInterface::CallIn(CorePlayer* player, const std::string& name, const std::string& request,
                               std::string* reply) {
    ExternalInterfaceState& state = player->GetExternalInterfaceState();
    for (const std::unique_ptr<ExternalCallback>& c : state.callbacks) {
        if (c->name != name) continue;
        *reply = c->Invoke(request);
        // Returning at once keeps the loop from advancing after Invoke, which may have added or
        // removed callbacks and so moved the list's storage.
        return true;
    }
    return false;
}

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again.
std::string CorePlayer::EscapeXMLText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// Decoded text is not scanned again: &amp;lt; becomes &lt; and stays so, which makes this the
// exact inverse of EscapeXMLText.
std::string CorePlayer::UnescapeXMLText(const std::string& text) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                const size_t n = std::char_traits<char>::length(e.entity);
                // compare stops at the end of the text, so a cut-off entity such as a final &am
                // simply differs and is copied as it stands, like an unknown one.
                if (text.compare(i, n, e.entity) == 0) {
                    out += e.c;
                    i += n;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// Escapes text for a double-quoted script literal without adding the surrounding quotes: the three
// characters a"b come out as four, with a backslash before the quote.
std::string CorePlayer::QuoteScriptString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '"') out += "\\\"";
        // A backslash of the text stays one: left alone it would escape what follows it, and
        // a quote after it would end the page's literal there.
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

ExternalInterfaceState& CorePlayer::GetExternalInterfaceState() {
    if (!externalInterface_) externalInterface_ = std::make_unique<ExternalInterfaceState>(this);
    return *externalInterface_;
}
