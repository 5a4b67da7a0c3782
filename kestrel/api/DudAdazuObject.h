// kestrel.net.DudAdazu: a member of a peer-to-peer group reached through an RTMFP NetConnection.
// Made with the connection and a group specifier, it joins the group; its methods post to the
// group, route messages to neighbors and to the member nearest an address, and ask for counts
// and modes, each through the one `invoke` dispatcher by operation number. The group's status
// events reach it (and its connection) as "netStatus" events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/net/rtmp/RtmfpPeerName.h"

class NetConnection;
class RtmfpConnection;
class RtmfpGroupHandle;
class PlayerAvmCore;
class SecurityContext;
struct RtmfpGroupEvent;

namespace corvex {
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class NetConnectionObject;

// Whether the user lets the movie's groups use the machine's network with other peers: a
// SettingsDialogManager answer (allowed, denied, or the question still open), asked now when
// `mayPrompt`. Groups of DudAdazus and NetStreams alike join only on a yes.
int32_t PeerToPeerAnswer(PlayerAvmCore* core, const SecurityContext* asker, bool mayPrompt);

class DudAdazuObject : public EventDispatcherObject {
public:
    // Operation numbers of `invoke`.
    enum Operation : int32_t {
        kClose = 0,
        kPost = 344,
        kSendToNearest = 345,
        kSendToNeighbor = 346,
        kGetReceiveMode = 347,
        kSetReceiveMode = 348,
        kGetEstimatedMemberCount = 349,
        kGetNeighborCount = 350,
        kGetLocalCoverageFrom = 353,
        kGetLocalCoverageTo = 354,
        kGetReplicationStrategy = 355,
        kSetReplicationStrategy = 356,
        kUpdateHaveBlocks = 357,
        kUpdateWantBlocks = 358,
        kWriteRequestedBlock = 359,
        kDenyRequestedBlock = 360,
        kAddNeighbor = 361,
        kAddMemberHint = 362,
    };

    DudAdazuObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~DudAdazuObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static void ctor(corvex::MethodEnv* env, DudAdazuObject* self, NetConnectionObject* connection,
                     corvex::String* groupspec);
    static corvex::Atom invoke(corvex::MethodEnv* env, DudAdazuObject* self, int32_t operation, int32_t restc,
                               const corvex::Atom* restv);
    static corvex::String* convertPeerIDToGroupAddress(corvex::MethodEnv* env, DudAdazuObject* self,
                                                       corvex::String* peerID);

    // The group's eight byte rates (zeros without a group).
    static corvex::ScriptObject* get_info(corvex::MethodEnv* env, DudAdazuObject* self);

    // A status event of its group, on the main thread, to it and its connection.
    void Deliver(const RtmfpGroupEvent& event, bool inScript = false);
    // A connect outcome ("DudAdazu.Connect.Failed", "...Rejected") told after the constructor.
    void ReportLater(PlayerAvmCore* core, const char* code);

private:
    // The connection the handle belongs to while it still runs (the handle is let go once the
    // NetConnection closed or connected anew), else null.
    RtmfpConnection* joined();
    void leave();
    void join(PlayerAvmCore* core, const std::string& specifier);
    void awaitPermission(PlayerAvmCore* core, const std::shared_ptr<SecurityContext>& asker,
                         const std::string& specifier);
    bool lookAgainLater(PlayerAvmCore* core, const std::weak_ptr<SecurityContext>& asker, const std::string& specifier);
    // Keeps the group from collection while a call it made for later is due (the script may
    // hold neither it nor its connection); one hold a call, let go when the call ran.
    void holdForLater(bool hold);
    void lookAtAnswer(PlayerAvmCore* core, const std::weak_ptr<SecurityContext>& asker, const std::string& specifier);
    uint32_t encoding() const;
    std::vector<uint8_t> serialize(corvex::MethodEnv* env, corvex::Atom value) const;

    NetConnectionObject* m_netConnection = nullptr;
    // Outlives the script object of the connection, so the handle can always be let go.
    std::shared_ptr<NetConnection> m_engine;
    uint32_t m_generation = 0;
    RtmfpGroupHandle* m_handle = nullptr;
    RtmfpPeerName m_name;
    bool m_registered = false;
    uint32_t m_laterHolds = 0;
};
using DudAdazuClass = NativeClassOf<DudAdazuObject>;

// The information object of a group's status event: code, level and the fields of its kind, a
// message read back in the connection's object encoding (undefined when it does not read).
AMFValue DudAdazuStatusInfo(const RtmfpGroupEvent& event, uint32_t encoding);

}  // namespace kestrel_api
