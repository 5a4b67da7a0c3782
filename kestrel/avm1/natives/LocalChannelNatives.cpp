// Local channels: synchronous TCP channels to programs on this machine, one per port, that a
// movie reaches through ASnative(2341, index): 5 opens a channel to "localhost" at a port
// (1024 to 65535), 1 closes it, 19 sends text with a zero byte and waits for the reply up to
// the peer's zero byte (or its close, or the script's time limit); a request that fails
// closes its channel. The global ASnative hands out functions of the native table by class
// number and method index; the interpreter binds its other built-ins by name, so only the
// classes no class binds answer here: the local channels and the XML tokenizer (300).
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "core/KestrelString.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/net/LocalhostRequestSocket.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr const char* kLocalChannelsKey = "LocalChannels";
enum LocalChannelMethod : int32_t { kChannelClose = 1, kChannelOpen = 5, kChannelRequest = 19 };

using LocalChannels = std::map<int32_t, std::unique_ptr<LocalhostRequestSocket>>;

LocalChannels& LocalChannelsOf(Interpreter& in) {
    std::shared_ptr<void>& slot = in.Extension(kLocalChannelsKey);
    if (!slot) slot = std::make_shared<LocalChannels>();
    return *std::static_pointer_cast<LocalChannels>(slot);
}

int32_t LocalChannelPort(NativeCall& c) {
    const double d = c.interp.ToNumber(c.Arg(0));
    return TruncInt32(d);
}

// A channel reaches any program of this machine with no policy to ask: only content the
// user trusts (a local-trusted movie) may open one or talk over it.
bool MayUseChannels(NativeCall& c) {
    const SecurityContext* context = c.interp.CurrentSecurityContext();
    if (ScriptThread* root = c.interp.Clips() ? c.interp.Clips()->Root() : nullptr; !context && root && root->movie)
        context = root->movie->securityContext.get();
    return !context || context->GetSandboxType() == kSandboxLocalTrusted;
}

ScriptAtom LocalChannelCall(NativeCall& c, int32_t method) {
    LocalChannels& channels = LocalChannelsOf(c.interp);
    switch (method) {
        case kChannelOpen: {
            if (c.args.empty() || !MayUseChannels(c)) return ScriptAtom::Boolean(false);
            const int32_t port = LocalChannelPort(c);
            if (channels.count(port)) return ScriptAtom::Boolean(false);
            auto socket = std::make_unique<LocalhostRequestSocket>();
            if (!socket->Connect(port)) return ScriptAtom::Boolean(false);
            channels[port] = std::move(socket);
            return ScriptAtom::Boolean(true);
        }
        case kChannelClose:
            return ScriptAtom::Boolean(!c.args.empty() && channels.erase(LocalChannelPort(c)) > 0);
        case kChannelRequest: {
            // Without its text there is no request: nothing is sent and the channel stays.
            if (c.args.size() < 2 || !MayUseChannels(c)) return ScriptAtom::Utf8("", c.interp.Version());
            auto it = channels.find(LocalChannelPort(c));
            KestrelString reply;
            if (it != channels.end()) {
                const std::string text = c.interp.ToUtf8(c.Arg(1));
                // The call waits for the peer, but no longer than the script may run: a peer
                // that never answers ends with the time limit.
                if (!it->second->Transact(text.c_str(), reply, [&c] { return c.interp.CheckTime(); }))
                    channels.erase(it);
            }
            return ScriptAtom::Utf8(reply.c_str(), c.interp.Version());
        }
        default:
            return ScriptAtom();
    }
}

}  // namespace

namespace natives {

ScriptAtom LocalChannelNativeProc(NativeCall& c) { return LocalChannelCall(c, MethodIndex(c)); }

// Every index of the tokenizer's class tokenizes.
ScriptAtom XMLTokenizeNativeProc(NativeCall& c) { return TokenizeXML(c); }

}  // namespace natives
}  // namespace avm1
