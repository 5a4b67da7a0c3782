// Local channels: synchronous TCP channels to programs on this machine, one per port, that a
// movie reaches through ASnative(2341, index): 5 opens a channel to "localhost" at a port
// (1024 to 65535), 1 closes it, 19 sends text with a zero byte and waits for the reply up to
// the peer's zero byte (or its close, or the script's time limit). The global ASnative hands out functions of the native
// table by class number and method index; the interpreter binds its other built-ins by name,
// so only the classes no class binds answer here: the local channels and the XML tokenizer
// (300).
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include <poll.h>

#include "host/PlatformSocket.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr const char* kLocalChannelsKey = "LocalChannels";
enum LocalChannelMethod : int32_t { kChannelClose = 1, kChannelOpen = 5, kChannelRequest = 19 };
constexpr int32_t kFirstChannelPort = 1024;
constexpr int32_t kLastChannelPort = 65535;

using LocalChannels = std::map<int32_t, std::unique_ptr<PlatformTcpSocket>>;

LocalChannels& LocalChannelsOf(Interpreter& in) {
    std::shared_ptr<void>& slot = in.Extension(kLocalChannelsKey);
    if (!slot) slot = std::make_shared<LocalChannels>();
    return *std::static_pointer_cast<LocalChannels>(slot);
}

int32_t LocalChannelPort(NativeCall& c) {
    const double d = c.interp.ToNumber(c.Arg(0));
    return TruncInt32(d);
}

// Waits until the channel has a byte (or an error or the peer's close) to read; false once
// the running script passed its time limit.
bool ChannelReadable(const PlatformTcpSocket& socket, Interpreter& in) {
    constexpr int kWaitSliceMs = 50;
    for (;;) {
        pollfd p{socket.descriptor, POLLIN, 0};
        const int rc = ::poll(&p, 1, kWaitSliceMs);
        if (rc > 0 || (rc < 0 && errno != EINTR)) return true;
        if (!in.CheckTime()) return false;
    }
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
            if (channels.count(port) || port < kFirstChannelPort || port > kLastChannelPort)
                return ScriptAtom::Boolean(false);
            auto socket = std::make_unique<PlatformTcpSocket>();
            if (!socket->Connect("localhost", port, false)) return ScriptAtom::Boolean(false);
            channels[port] = std::move(socket);
            return ScriptAtom::Boolean(true);
        }
        case kChannelClose:
            return ScriptAtom::Boolean(!c.args.empty() && channels.erase(LocalChannelPort(c)) > 0);
        case kChannelRequest: {
            if (c.args.size() < 2) return ScriptAtom::Utf8("", c.interp.Version());
            if (!MayUseChannels(c)) return ScriptAtom::Utf8("", c.interp.Version());
            const int32_t port = LocalChannelPort(c);
            auto it = channels.find(port);
            std::string reply;
            if (it != channels.end()) {
                std::string text = c.interp.ToUtf8(c.Arg(1));
                text.push_back('\0');
                PlatformTcpSocket& socket = *it->second;
                bool broken = socket.Send(text.data(), int32_t(text.size())) != int32_t(text.size());
                // The peer answers up to a zero byte; the call waits for it, but no longer than
                // the script may run: a peer that never answers ends with the time limit.
                for (char byte = 0; !broken;) {
                    if (!ChannelReadable(socket, c.interp)) {
                        broken = true;
                        break;
                    }
                    const int32_t n = socket.Recv(&byte, 1);
                    if (n < 0) broken = true;
                    if (n != 1) continue;
                    if (byte == '\0') break;
                    reply.push_back(byte);
                }
                if (broken) channels.erase(it);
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
