/*
 * Builds the text that names a peer-to-peer group and encodes single pieces of it for scripts.
 * Script calls on a GroupSpecifierObject fill in its GroupSpecifierText, whose Text() writes the
 * parts as hexadecimal options in a fixed order on each request. The functions of GroupspecClass
 * need no such object and use the same helpers, so their output matches the options inside a full
 * text. The helpers report bad input by an empty or absent result, and the script-facing functions
 * turn that into a script error, a null or an empty string.
 */
#include "kestrel/api/GroupSpecifierObject.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <cstring>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The option types the class writes are the ones the player reads.
using Option = RtmfpGroupSpecifier;
// The flags by the index their natives pass.
enum GroupFlag : int32_t {
    // The numbers are a contract with the callers of get_flag and set_flag, from 0 for routing to
    // 6 for member updates. A new flag goes just before kFlagCount; one put in the middle would
    // shift the meaning of those after it.
    kFlagRouting,
    kFlagMulticast,
    kFlagObjectReplication,
    kFlagPosting,
    kFlagServerChannel,
    kFlagPeerToPeerDisabled,
    kFlagMemberUpdates,
    kFlagCount
};
constexpr size_t kDigestBytes = 32;
// Serves as the limit for scripts, the size of the stack buffer in CryptoRandomHex and the length
// of the tag from makeUnique, so a change alters all three.
constexpr int32_t kMaxRandomBytes = 32;
// Content of this version and later asks for the newer specifier by default.
constexpr int32_t kNewerSpecifierSwfVersion = 18;

// Writes the high half of each byte first, two digits a byte: 79 becomes "4f". HexBytes is the
// inverse.
std::string Hex(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Getter and setter share this mapping, so they cannot disagree on an index. An unknown index,
// kFlagCount included, gives null. The pointer is into t and is valid as long as t is.
bool* FlagOf(GroupSpecifierText& t, int32_t which)
{
    switch (which) {
    case kFlagRouting: return &t.routing;
    case kFlagMulticast: return &t.multicast;
    case kFlagObjectReplication: return &t.objectReplication;
    case kFlagPosting: return &t.posting;
    case kFlagServerChannel: return &t.serverChannel;
    case kFlagPeerToPeerDisabled: return &t.peerToPeerDisabled;
    case kFlagMemberUpdates: return &t.ipMulticastMemberUpdates;
    default: return nullptr;
    }
}

// The port argument: none for null or undefined, else its integer value.
std::optional<int32_t> PortOf(MethodEnv* env, Atom port)
{
    // An absent port differs from a port of 0: the first lets the address text supply one, the
    // second counts as given and is refused by the range check in MulticastAddressValue.
    if (isNullOrUndefined(port)) return std::nullopt;
    return env->core()->integer(port);
}

} // namespace

// The length counts the type and the value. An IPv4 address with its port is a six-byte value of
// type 10, so the option reads "070a" and twelve more digits. Empty text means that the option
// could not be written.
std::string GroupSpecifierOption(uint64_t type, const std::vector<uint8_t>& value)
{
    RtmfpBuffer buffer;
    if (!RtmfpAppendOption(type, value.data(), uint32_t(value.size()), buffer)) return std::string();
    return Hex(buffer.Data(), buffer.Length());
}

// The parts before the marker tell one group from another, so their order is part of the format:
// moving a line would give the same settings a different text.
std::string GroupSpecifierText::Text(bool withAuthorizations) const
{
    std::string out = "G:";
    // Version 1 is the implied default and writes no option, so a text without one reads as
    // version 1.
    if (minVersion > 1) {
        uint8_t vlu[kRtmfpMaxVluLength];
        const int n = RtmfpWriteVlu(uint64_t(minVersion), vlu);
        out += GroupSpecifierOption(Option::kVersion, std::vector<uint8_t>(vlu, vlu + n));
    }
    // A capability is stated by the presence of its option, which has no value; a flag that is off
    // leaves no trace in the text.
    const std::vector<uint8_t> none;
    if (routing) out += GroupSpecifierOption(Option::kRouting, none);
    if (multicast) out += GroupSpecifierOption(Option::kMulticast, none);
    if (objectReplication) out += GroupSpecifierOption(Option::kObjectReplication, none);
    if (posting) out += GroupSpecifierOption(Option::kPosting, none);
    if (!publishDigest.empty()) out += GroupSpecifierOption(Option::kPublishDigest, publishDigest);
    if (!postingDigest.empty()) out += GroupSpecifierOption(Option::kPostingDigest, postingDigest);
    if (serverChannel) out += GroupSpecifierOption(Option::kServerChannel, none);
    if (peerToPeerDisabled) out += GroupSpecifierOption(Option::kPeerToPeerDisabled, none);
    // Written even when the name is empty, as the constructor refuses only null.
    out += GroupSpecifierOption(Option::kGroupName, Bytes(name));
    // The random tag travels as a second group-name option, in raw bytes, so the readable name
    // stays as it was while the group becomes another one.
    if (!uniqueTag.empty()) out += GroupSpecifierOption(Option::kGroupName, uniqueTag);
    if (ipMulticastMemberUpdates) out += GroupSpecifierOption(Option::kMemberUpdates, none);
    // The marker: what follows does not change the group.
    out += "00";
    // Entries keep the order in which they were added, and repeated ones are written again.
    for (const std::vector<uint8_t>& a : addresses) out += GroupSpecifierOption(Option::kMulticastAddress, a);
    for (const std::vector<uint8_t>& p : bootstrapPeers) out += GroupSpecifierOption(Option::kBootstrapPeer, p);
    // The one difference between the two forms: this adds the passwords themselves, while the
    // salted digests stand before the marker in both.
    if (withAuthorizations) out += Authorizations();
    return out;
}

std::string GroupSpecifierText::Authorizations() const
{
    std::string out;
    // Tests whether a password is set, not whether it has characters: an empty password still
    // writes its option, with no value.
    if (publishPassword) out += GroupSpecifierOption(Option::kPublishPassword, Bytes(*publishPassword));
    if (postingPassword) out += GroupSpecifierOption(Option::kPostingPassword, Bytes(*postingPassword));
    return out;
}

std::string Sha256Hex(const uint8_t* bytes, size_t length)
{
    uint8_t digest[kDigestBytes];
    // Success gives 64 digits, so empty text can only mean failure.
    if (!SHA256Digest(bytes, length, digest)) return std::string();
    return Hex(digest, sizeof digest);
}

std::optional<std::string> CryptoRandomHex(int32_t count)
{
    // Keeps the count within the stack buffer. A count of 0 is valid and yields empty text without
    // touching the generator, which callers can tell from the absent result of a failure.
    if (count < 0 || count > kMaxRandomBytes) return std::nullopt;
    uint8_t bytes[kMaxRandomBytes];
    if (count > 0 && RAND_bytes(bytes, count) != 1) return std::nullopt;
    return Hex(bytes, size_t(count));
}

std::vector<uint8_t> AuthorizationDigest(const std::string& password, const std::string& salt)
{
    std::vector<uint8_t> salted = Bytes(salt);
    salted.insert(salted.end(), password.begin(), password.end());
    uint8_t digest[kDigestBytes];
    // The salt is kept in front because whoever checks a password has to hash it with the same
    // salt. With the salt "ab" and the password "xyz" the digest covers "abxyz", and the result is
    // 2 + 32 = 34 bytes. No length is stored: the last 32 bytes are the digest and whatever
    // precedes them is the salt.
    std::vector<uint8_t> out = Bytes(salt);
    if (!SHA256Digest(salted.data(), salted.size(), digest)) return {};
    out.insert(out.end(), digest, digest + sizeof digest);
    return out;
}

std::optional<std::vector<uint8_t>> HexBytes(const std::string& text)
{
    // An even length also lets the loop read the character at i + 1 without a check of its own.
    // Empty text passes and gives an empty vector, so callers that need bytes test for that
    // themselves.
    if (text.size() % 2) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79.
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::optional<std::vector<uint8_t>> MulticastAddressValue(const std::string& address, std::optional<int32_t> port,
                                                          const std::string& source)
{
    // Split "host:port" and "[host]:port"; a bare IPv6 host has colons of its own.
    std::string host = address;
    // Brackets set an IPv6 host apart from its port. Without anything after the closing bracket
    // the port has to come from the argument.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        if (close + 1 < host.size()) {
            // A port both in the text and as an argument is refused, rather than one of them
            // silently winning.
            if (host[close + 1] != ':' || port) return std::nullopt;
            // Text without leading digits reads as 0, which the range check below refuses.
            port = std::atoi(host.c_str() + close + 2);
        }
        host = host.substr(1, close - 1);
    } else if (host.find(':') == host.rfind(':') && host.find(':') != std::string::npos) {
        // Reached with exactly one colon, where the first and the last found are the same. With
        // two or more the text is taken as a bare IPv6 host, and the port must be the argument.
        if (port) return std::nullopt;
        port = std::atoi(host.c_str() + host.find(':') + 1);
        host = host.substr(0, host.find(':'));
    }
    // Catches a port missing from both places too. The upper bound makes the port fit the two
    // bytes written below.
    if (!port || *port < 1 || *port > 0xFFFF) return std::nullopt;
    uint8_t raw[16];
    std::vector<uint8_t> out;
    // Remembers which kind of host was parsed, so that the source is read as the same kind.
    int family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), raw) == 1) {
        out.assign(raw, raw + 4);
    } else if (inet_pton(AF_INET6, host.c_str(), raw) == 1) {
        family = AF_INET6;
        out.assign(raw, raw + 16);
    } else {
        return std::nullopt;
    }
    // High byte first: port 5000 is 0x1388 and is written as 0x13, 0x88.
    out.push_back(uint8_t(*port >> 8));
    out.push_back(uint8_t(*port));
    if (!source.empty()) {
        if (inet_pton(family, source.c_str(), raw) != 1) return std::nullopt;
        // The source has no port, and its presence shows in the length alone: 6 or 10 bytes for
        // IPv4, 18 or 34 for IPv6.
        out.insert(out.end(), raw, raw + (family == AF_INET ? 4 : 16));
    }
    return out;
}

void GroupSpecifierObject::ctor(MethodEnv* env, GroupSpecifierObject* self, String* name)
{
    PlayerToplevel::checkNullArgumentOf(self, name, "name");
    std::string text = Utf8Text(name);
    self->m_text.name.swap(text);
    ScriptPlayer* movie = Top(env)->callerMovie();
    // The default follows the calling movie: version 17 gives 1 and version 18 gives 2. Without a
    // calling movie it is 1. Scripts can change it later through set_minGroupspecVersion.
    self->m_text.minVersion = movie && movie->version >= kNewerSpecifierSwfVersion ? 2 : 1;
}

bool GroupSpecifierObject::get_flag(MethodEnv*, GroupSpecifierObject* self, int32_t which)
{
    // An index outside the enum reads as false, and set_flag ignores it.
    const bool* flag = FlagOf(self->m_text, which);
    return flag && *flag;
}

void GroupSpecifierObject::set_flag(MethodEnv*, GroupSpecifierObject* self, int32_t which, bool value)
{
    if (bool* flag = FlagOf(self->m_text, which)) *flag = value;
}

int32_t GroupSpecifierObject::get_minGroupspecVersion(MethodEnv*, GroupSpecifierObject* self)
{
    return self->m_text.minVersion;
}

void GroupSpecifierObject::set_minGroupspecVersion(MethodEnv* env, GroupSpecifierObject* self, int32_t value)
{
    // Checked before the store, so a refused value leaves the former version in place.
    if (value < 1 || value > GroupSpecifierText::kMaxVersion) Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    self->m_text.minVersion = value;
}

namespace {

// A null password takes the authorization away.
void SetPassword(std::optional<std::string>& kept, std::vector<uint8_t>& digest, String* password, String* salt)
{
    if (!password) {
        kept.reset();
        digest.clear();
        return;
    }
    // The password and its digest change together: the password is for the full form and
    // Authorizations(), the digest for both forms.
    kept = Utf8Text(password);
    digest = AuthorizationDigest(*kept, Utf8Text(salt));
}

} // namespace

void GroupSpecifierObject::setPublishPassword(MethodEnv*, GroupSpecifierObject* self, String* password, String* salt)
{
    SetPassword(self->m_text.publishPassword, self->m_text.publishDigest, password, salt);
}

void GroupSpecifierObject::setPostingPassword(MethodEnv*, GroupSpecifierObject* self, String* password, String* salt)
{
    SetPassword(self->m_text.postingPassword, self->m_text.postingDigest, password, salt);
}

void GroupSpecifierObject::makeUnique(MethodEnv* env, GroupSpecifierObject* self)
{
    // Filled apart from the object, so a failure leaves an earlier tag as it was. Each successful
    // call replaces the tag and thereby names a new group.
    std::vector<uint8_t> tag(kMaxRandomBytes);
    // Without randomness the group could not be told from others of its name.
    if (RAND_bytes(tag.data(), int(tag.size())) != 1) {
        // Gives up the vector's storage before the throw takes control away.
        tag.clear();
        tag.shrink_to_fit();
        Top(env)->throwError(ErrorId::kInvalidParam);
    }
    self->m_text.uniqueTag.swap(tag);
}

void GroupSpecifierObject::addBootstrapPeer(MethodEnv* env, GroupSpecifierObject* self, String* peerID)
{
    PlayerToplevel::checkNullArgumentOf(self, peerID, "peerID");
    // The outcome is carried out of the block in a plain bool, so the decoded bytes are already
    // freed when the error is thrown. addIPMulticastAddress follows the same pattern.
    bool added = false;
    {
        std::optional<std::vector<uint8_t>> bytes = HexBytes(Utf8Text(peerID));
        // Empty text decodes without error to no bytes, hence the second test.
        if (bytes && !bytes->empty()) {
            self->m_text.bootstrapPeers.push_back(std::move(*bytes));
            added = true;
        }
    }
    if (!added) Top(env)->throwArgumentError(ErrorId::kInvalidParam);
}

void GroupSpecifierObject::addIPMulticastAddress(MethodEnv* env, GroupSpecifierObject* self, String* address,
                                                 Atom port, String* source)
{
    PlayerToplevel::checkNullArgumentOf(self, address, "address");
    const std::optional<int32_t> given = PortOf(env, port);
    bool added = false;
    {
        std::optional<std::vector<uint8_t>> value = MulticastAddressValue(Utf8Text(address), given, Utf8Text(source));
        if (value) {
            self->m_text.addresses.push_back(std::move(*value));
            added = true;
        }
    }
    if (!added) Top(env)->throwArgumentError(ErrorId::kInvalidParam);
}

String* GroupSpecifierObject::groupspecWithAuthorizations(MethodEnv* env, GroupSpecifierObject* self)
{
    // Built from the current settings on each call; a string handed out earlier does not change
    // with later settings.
    return ScriptText(env->core(), self->m_text.Text(true));
}

String* GroupSpecifierObject::groupspecWithoutAuthorizations(MethodEnv* env, GroupSpecifierObject* self)
{
    return ScriptText(env->core(), self->m_text.Text(false));
}

String* GroupSpecifierObject::authorizations(MethodEnv* env, GroupSpecifierObject* self)
{
    return ScriptText(env->core(), self->m_text.Authorizations());
}

String* GroupspecClass::calcSHA256Digest(MethodEnv* env, ClassClosure*, ScriptObject* bytes)
{
    PlayerToplevel::checkNullArgumentOf(env->toplevel()->objectClass(), bytes, "bytes");
    // The argument must be a ByteArray, since the cast does not check. The digest covers its whole
    // length.
    ByteArray& b = static_cast<ByteArrayObject*>(bytes)->byteArray();
    return ScriptText(env->core(), Sha256Hex(b.readableBytes(), b.getLength()));
}

String* GroupspecClass::GetCryptoRandomString(MethodEnv* env, ClassClosure*, int32_t count)
{
    const std::optional<std::string> text = CryptoRandomHex(count);
    // Null stands for a count out of range or a failed generator; a count of 0 gives an empty
    // string.
    return text ? ScriptText(env->core(), *text) : nullptr;
}

String* GroupspecClass::encodePublishAuthorization(MethodEnv* env, ClassClosure*, String* password)
{
    // The result is the same option that Authorizations() writes, so it can be appended to a text
    // made without authorizations. A null password gives an empty string, which appends nothing.
    return password ? ScriptText(env->core(), GroupSpecifierOption(Option::kPublishPassword, Bytes(Utf8Text(password))))
                    : env->core()->emptyString();
}

String* GroupspecClass::encodePostingAuthorization(MethodEnv* env, ClassClosure*, String* password)
{
    return password ? ScriptText(env->core(), GroupSpecifierOption(Option::kPostingPassword, Bytes(Utf8Text(password))))
                    : env->core()->emptyString();
}

String* GroupspecClass::encodeBootstrapPeerIDSpec(MethodEnv* env, ClassClosure*, String* peerID)
{
    // Bad digits, an empty ID and a failed encoding all leave this empty, so one test after the
    // block covers the three.
    std::string text;
    {
        const std::optional<std::vector<uint8_t>> bytes = HexBytes(Utf8Text(peerID));
        if (bytes && !bytes->empty()) text = GroupSpecifierOption(Option::kBootstrapPeer, *bytes);
    }
    if (text.empty()) Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    return ScriptText(env->core(), text);
}

String* GroupspecClass::encodeIPMulticastAddressSpec(MethodEnv* env, ClassClosure*, String* address, Atom port,
                                                     String* source)
{
    const std::optional<int32_t> given = PortOf(env, port);
    std::string text;
    {
        const std::optional<std::vector<uint8_t>> value = MulticastAddressValue(Utf8Text(address), given, Utf8Text(source));
        // Accepts the same addresses as addIPMulticastAddress, but returns the finished option
        // instead of storing its value.
        if (value) text = GroupSpecifierOption(Option::kMulticastAddress, *value);
    }
    if (text.empty()) Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    return ScriptText(env->core(), text);
}

} // namespace kestrel_api
