// kestrel.net.GroupSpecifier: builds the text that names a peer-to-peer group ("G:" and the hex
// digits of an option list): the group's name and capabilities before the list's marker, then
// its multicast addresses and bootstrap peers, then (in the full form) the passwords that
// authorize publishing and posting. The player validates and joins whatever text it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace kestrel_api {

// The specifier's parts and their text; knows nothing of the machine.
struct GroupSpecifierText {
    // The highest specifier version this class writes.
    static constexpr int32_t kMaxVersion = 2;

    std::string name;
    bool routing = false;
    bool multicast = false;
    bool objectReplication = false;
    bool posting = false;
    bool serverChannel = false;
    bool peerToPeerDisabled = false;
    bool ipMulticastMemberUpdates = false;
    int32_t minVersion = 1;
    // 32 random bytes once made unique.
    std::vector<uint8_t> uniqueTag;
    // Salt, then the SHA-256 digest of salt and password; empty without a password.
    std::vector<uint8_t> publishDigest;
    std::vector<uint8_t> postingDigest;
    std::optional<std::string> publishPassword;
    std::optional<std::string> postingPassword;
    // The values of the address (10) and bootstrap peer (11) options, in the order added.
    std::vector<std::vector<uint8_t>> addresses;
    std::vector<std::vector<uint8_t>> bootstrapPeers;

    std::string Text(bool withAuthorizations) const;
    // The password options alone, as the full form ends with them.
    std::string Authorizations() const;
};

// {VLU length, VLU type, value} in lower-case hexadecimal.
std::string GroupSpecifierOption(uint64_t type, const std::vector<uint8_t>& value);
// The SHA-256 digest of the bytes, in lower-case hexadecimal.
std::string Sha256Hex(const uint8_t* bytes, size_t length);
// `count` (at most 32) random bytes of the cryptographic generator in lower-case hexadecimal;
// none above 32 or when the generator fails.
std::optional<std::string> CryptoRandomHex(int32_t count);
// Salt bytes followed by the digest of salt and password.
std::vector<uint8_t> AuthorizationDigest(const std::string& password, const std::string& salt);
// The value of an address option: "a.b.c.d:port" or "[v6]:port" (or the port apart), with an
// optional source address of the same family; none when the text is no such address.
std::optional<std::vector<uint8_t>> MulticastAddressValue(const std::string& address, std::optional<int32_t> port,
                                                          const std::string& source);
// Hexadecimal text (either case) as bytes; none when it is not an even run of hex digits.
std::optional<std::vector<uint8_t>> HexBytes(const std::string& text);

class GroupSpecifierObject : public corvex::ScriptObject {
public:
    GroupSpecifierObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    static void ctor(corvex::MethodEnv* env, GroupSpecifierObject* self, corvex::String* name);
    static bool get_flag(corvex::MethodEnv* env, GroupSpecifierObject* self, int32_t which);
    static void set_flag(corvex::MethodEnv* env, GroupSpecifierObject* self, int32_t which, bool value);
    static int32_t get_minGroupspecVersion(corvex::MethodEnv* env, GroupSpecifierObject* self);
    static void set_minGroupspecVersion(corvex::MethodEnv* env, GroupSpecifierObject* self, int32_t value);
    static void setPublishPassword(corvex::MethodEnv* env, GroupSpecifierObject* self, corvex::String* password,
                                   corvex::String* salt);
    static void setPostingPassword(corvex::MethodEnv* env, GroupSpecifierObject* self, corvex::String* password,
                                   corvex::String* salt);
    static void makeUnique(corvex::MethodEnv* env, GroupSpecifierObject* self);
    static void addBootstrapPeer(corvex::MethodEnv* env, GroupSpecifierObject* self, corvex::String* peerID);
    static void addIPMulticastAddress(corvex::MethodEnv* env, GroupSpecifierObject* self, corvex::String* address,
                                      corvex::Atom port, corvex::String* source);
    static corvex::String* groupspecWithAuthorizations(corvex::MethodEnv* env, GroupSpecifierObject* self);
    static corvex::String* groupspecWithoutAuthorizations(corvex::MethodEnv* env, GroupSpecifierObject* self);
    static corvex::String* authorizations(corvex::MethodEnv* env, GroupSpecifierObject* self);

private:
    GroupSpecifierText m_text;
};

struct GroupspecClass : public NativeClassOf<GroupSpecifierObject> {
    // The digest of a ByteArray's bytes in lower-case hexadecimal.
    static corvex::String* calcSHA256Digest(corvex::MethodEnv* env, corvex::ClassClosure* cls,
                                            corvex::ScriptObject* bytes);
    // Null above 32 bytes.
    static corvex::String* GetCryptoRandomString(corvex::MethodEnv* env, corvex::ClassClosure* cls, int32_t count);
    static corvex::String* encodePublishAuthorization(corvex::MethodEnv* env, corvex::ClassClosure* cls,
                                                      corvex::String* password);
    static corvex::String* encodePostingAuthorization(corvex::MethodEnv* env, corvex::ClassClosure* cls,
                                                      corvex::String* password);
    static corvex::String* encodeBootstrapPeerIDSpec(corvex::MethodEnv* env, corvex::ClassClosure* cls,
                                                     corvex::String* peerID);
    static corvex::String* encodeIPMulticastAddressSpec(corvex::MethodEnv* env, corvex::ClassClosure* cls,
                                                        corvex::String* address, corvex::Atom port,
                                                        corvex::String* source);
};

} // namespace kestrel_api
