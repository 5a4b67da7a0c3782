/*
 * Turns address text into bytes and back, and uses that round trip to give numeric hosts a single
 * spelling. Parse tries IPv6 and then IPv4; ParseIPv6 pulls tokens from ReadIPv6Token, which hands
 * a dotted tail to ParseIPv4. Both parsers write their output only on success, so a failed attempt
 * leaves the cleared address intact for the next. NormalizeURLHost cuts the host out with
 * SplitHostPort, parses it and writes it back through ToString, while DomainToURL parses its whole
 * text.
 */
#include "kestrel/net/IPAddress.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

#include "core/PercentEscape.h"
#include "host/SocketAddress.h"

namespace {

constexpr int32_t kMostIPv6Tokens = 8;
constexpr int32_t kIPv6Bytes = 16;
constexpr int32_t kHighestPort = 65535;

// The prefix must be given in lower case, since only the text is folded. A text shorter than the
// prefix fails at its terminating null, so nothing behind it is read.
bool StartsWithIgnoringCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}

}  // namespace

void IPAddress::Clear()
{
    family = kNone;
    std::memset(address, 0, sizeof(address));
}

bool IPAddress::ParseIPv4(const char* begin, const char* end, uint8_t out[4])
{
    if (!begin || begin >= end) return false;
    const char* p = begin;
    uint8_t parts[4];
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            // Exactly one dot, and more text behind it.
            if (p >= end || *p != '.') return false;
            if (++p >= end) return false;
        }
        if (p >= end || !std::isdigit(static_cast<unsigned char>(*p))) return false;
        uint32_t value = 0;
        bool tooLarge = false;
        while (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + uint32_t(*p - '0');
            if (value > 255) {
                tooLarge = true;
                value = 256;  // no overflow however many digits follow
            }
            ++p;
        }
        if (tooLarge) return false;
        parts[part] = uint8_t(value);
    }
    if (p != end) return false;
    std::memcpy(out, parts, 4);
    return true;
}

// Moves the cursor past the token it returns; after an error it may stand inside the token, so
// parsing must stop. In "1::2" the first call stops before the colons with group 1, the second
// takes the "::" and the third returns group 2.
IPv6Token ReadIPv6Token(const char*& cursor, const char* end)
{
    const char* start = cursor;
    int32_t digits = 0;
    uint32_t value = 0;
    while (cursor < end) {
        const char c = *cursor;
        if (c == '.') {
            // A dotted tail takes the rest of the text, the digits read so far included.
            uint8_t bytes[4];
            if (!IPAddress::ParseIPv4(start, end, bytes)) return {IPv6Token::kError, 0};
            cursor = end;
            return {IPv6Token::kDottedTail,
                    uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]};
        }
        if (c == ':') {
            if (cursor + 1 < end && cursor[1] == ':') {
                if (digits == 0) {
                    cursor += 2;
                    return {IPv6Token::kDoubleColon, 0};
                }
                return {IPv6Token::kGroup, value};  // the next call reads the "::"
            }
            if (digits == 0) return {IPv6Token::kError, 0};
            ++cursor;
            // A single colon must be followed by another group.
            if (cursor >= end) return {IPv6Token::kError, 0};
            return {IPv6Token::kGroup, value};
        }
        const int hex = HexDigitValue(c);
        // A fifth digit is an error even when the leading ones are zero.
        if (hex < 0 || ++digits > 4) return {IPv6Token::kError, 0};
        value = value << 4 | uint32_t(hex);
        ++cursor;
    }
    if (digits == 0) return {IPv6Token::kError, 0};
    return {IPv6Token::kGroup, value};
}

bool IPAddress::ParseIPv6(const char* begin, const char* end, BracketMode mode, uint8_t out[16])
{
    if (!begin) return false;
    // The text ends at the first null inside the range. The length is converted to unsigned, so
    // `end` must not lie before `begin`.
    const char* nul = static_cast<const char*>(std::memchr(begin, 0, size_t(end - begin)));
    if (nul) end = nul;
    // 1. Brackets.
    if (begin < end && *begin == '[') {
        const bool closed = end[-1] == ']';
        if (closed != (mode == kBracketed)) return false;
        if (closed) {
            ++begin;
            --end;
        }
    } else if (mode == kBracketed) {
        return false;
    }
    // 2, 3. Tokens.
    IPv6Token tokens[kMostIPv6Tokens];
    int32_t count = 0, doubleColons = 0, byteCount = 0;
    bool tail = false;
    const char* cursor = begin;
    while (cursor < end) {
        const IPv6Token token = ReadIPv6Token(cursor, end);
        // The count is tested before the token is stored, so a ninth token cannot run past the
        // array.
        if (token.kind == IPv6Token::kError || count == kMostIPv6Tokens || tail) return false;
        if (token.kind == IPv6Token::kDoubleColon && ++doubleColons > 1) return false;
        if (token.kind == IPv6Token::kDottedTail) {
            // A dotted address alone is left for ParseIPv4; as a tail it needs a group or "::"
            // before it.
            if (count == 0) return false;
            tail = true;
        }
        // A double colon counts as two bytes, the least it may stand for, so "1:2:3:4:5:6:7::"
        // comes to exactly 16.
        byteCount += token.kind == IPv6Token::kDottedTail ? 4 : 2;
        tokens[count++] = token;
    }
    if (count == 0 || byteCount > kIPv6Bytes || (byteCount < kIPv6Bytes && doubleColons == 0)) return false;
    // 5. The double colon stands for the zero bytes the others leave.
    uint8_t bytes[kIPv6Bytes] = {};
    int32_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const IPv6Token& t = tokens[i];
        if (t.kind == IPv6Token::kGroup) {
            bytes[at++] = uint8_t(t.value >> 8);
            bytes[at++] = uint8_t(t.value);
        } else if (t.kind == IPv6Token::kDottedTail) {
            for (int shift = 24; shift >= 0; shift -= 8) bytes[at++] = uint8_t(t.value >> shift);
        } else {
            // byteCount already holds two bytes for the double colon, hence the 2. For "::1" it is
            // 4, so the gap is 2 + 16 - 4 = 14 and the group lands in bytes 14 and 15.
            at += 2 + kIPv6Bytes - byteCount;
        }
    }
    std::memcpy(out, bytes, kIPv6Bytes);
    return true;
}

bool IPAddress::Parse(const char* text, BracketMode mode)
{
    Clear();
    if (!text || !*text) return false;
    const char* end = text + std::strlen(text);
    if (ParseIPv6(text, end, mode, address)) {
        family = kIPv6;
        return true;
    }
    // IPv4 text is accepted without brackets in either mode. It fills the first four bytes; the
    // other twelve stay zero from Clear.
    if (ParseIPv4(text, end, address)) {
        family = kIPv4;
        return true;
    }
    Clear();
    return false;
}

bool IPAddress::FromSocketAddress(const SocketAddress& socketAddress)
{
    Clear();
    if (!socketAddress.IsValid()) return false;
    if (socketAddress.SystemFamily() == AF_INET6) {
        sockaddr_in6 a;
        // Copying into a local of the right type makes the source's alignment irrelevant. The
        // address bytes stay in network order, which is also the order the parsers write.
        std::memcpy(&a, socketAddress.Sockaddr(), sizeof(a));
        std::memcpy(address, &a.sin6_addr, 16);
        family = kIPv6;
        return true;
    }
    if (socketAddress.SystemFamily() == AF_INET) {
        sockaddr_in a;
        std::memcpy(&a, socketAddress.Sockaddr(), sizeof(a));
        std::memcpy(address, &a.sin_addr, 4);
        family = kIPv4;
        return true;
    }
    return false;
}

bool IPAddress::IsLoopback() const
{
    if (family == kIPv4) return address[0] == 127 && address[1] == 0 && address[2] == 0 && address[3] == 1;
    if (family == kIPv6) {
        for (int i = 0; i < 15; ++i)
            if (address[i] != 0) return false;
        return address[15] == 1;
    }
    return false;
}

bool IPAddress::IsLinkLocal() const
{
    if (family == kIPv4) return address[0] == 169 && address[1] == 254;
    // The mask keeps the top two bits of the second byte, so fe80 to febf match: 0xbf & 0xc0 is
    // 0x80, while 0xc0 & 0xc0 is 0xc0.
    if (family == kIPv6) return address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
    return false;
}

bool IPAddress::IsPrivate() const
{
    // The mask on the second byte covers 172.16 to 172.31: 31 & 0xf0 is 16, but 32 & 0xf0 is 32.
    // Link-local addresses count as private too.
    if (family == kIPv4)
        return address[0] == 10 || (address[0] == 172 && (address[1] & 0xf0) == 16) ||
               (address[0] == 192 && address[1] == 168) || IsLinkLocal();
    // fe80::/10 and fec0::/10.
    if (family == kIPv6) return address[0] == 0xfe && (address[1] & 0x80) != 0;
    return false;
}

// Zero runs are shortened only in the special forms tested first; other IPv6 addresses are written
// with all eight groups.
std::string IPAddress::ToString() const
{
    auto dotted = [](const uint8_t* b) {
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
               std::to_string(b[3]);
    };
    if (family == kIPv4) return dotted(address);
    if (family != kIPv6) return "";
    bool firstTwelveZero = true;
    for (int i = 0; i < 12; ++i) firstTwelveZero = firstTwelveZero && address[i] == 0;
    bool firstTenZero = true;
    for (int i = 0; i < 10; ++i) firstTenZero = firstTenZero && address[i] == 0;
    const bool lastFourZero = !address[12] && !address[13] && !address[14] && !address[15];
    if (firstTwelveZero && lastFourZero) return "[::]";
    if (IsLoopback()) return "[::1]";
    if (firstTenZero && address[10] == 0xff && address[11] == 0xff) return "[::ffff:" + dotted(address + 12) + "]";
    if (firstTwelveZero) return "[::" + dotted(address + 12) + "]";
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "[";
    for (int group = 0; group < 8; ++group) {
        if (group) out += ':';
        const uint32_t v = uint32_t(address[2 * group]) << 8 | address[2 * group + 1];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const uint32_t digit = (v >> shift) & 0xf;
            // Leading zeros are dropped but the last digit stays, so 0x0db8 becomes "db8" and 0
            // becomes "0".
            if (digit || started || shift == 0) {
                out += kDigits[digit];
                started = true;
            }
        }
    }
    return out + "]";
}

bool NamesThisMachine(const char* host)
{
    if (!host) return false;
    // These are the bare spellings, so a bracketed "[::1]" does not match.
    for (const char* local : {"localhost", "127.0.0.1", "::1"})
        if (strcasecmp(host, local) == 0) return true;
    return false;
}

// "[::1]:80/x" gives the host "[::1]", the port 80 and the result 8. Skipping to the ']' first
// keeps the colons inside the brackets from ending the host.
size_t SplitHostPort(const char* text, std::string* host, int32_t* port)
{
    host->clear();
    *port = -1;
    if (!text) return 0;  // as an empty text: nothing to split
    const char* p = text;
    if (*p == '[') {
        while (*p && *p != ']') ++p;
        if (!*p) return std::string::npos;
    }
    while (*p && *p != '/' && *p != ':') ++p;
    host->assign(text, size_t(p - text));
    if (*p != ':') return size_t(p - text);
    ++p;
    // The range is the caller's to check; the value only must not overflow.
    int64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Testing before the multiplication keeps the value below about 2.2e10, well inside 64
        // bits, while further digits are still consumed.
        if (value <= INT32_MAX) value = value * 10 + (*p - '0');
        ++p;
    }
    *port = value > INT32_MAX ? INT32_MAX : int32_t(value);
    return size_t(p - text);
}

bool HasUnbracketedColon(const char* text)
{
    if (!text) return false;
    for (const char* p = text; *p; ++p) {
        if (*p == '[') return false;
        if (*p == ':') return true;
    }
    return false;
}

bool NormalizeURLHost(std::string& url)
{
    size_t lead = 0;
    while (lead < url.size() && std::isspace(static_cast<unsigned char>(url[lead]))) ++lead;
    const char* scheme = nullptr;
    for (const char* s : {"http://", "https://", "ftp://", "xmlsocket://"})
        if (StartsWithIgnoringCase(url.c_str() + lead, s)) {
            scheme = s;
            break;
        }
    if (!scheme) return false;
    // 2, 3.
    const size_t hostStart = lead + std::strlen(scheme);
    std::string host;
    int32_t port = -1;
    const size_t consumed = SplitHostPort(url.c_str() + hostStart, &host, &port);
    if (consumed == std::string::npos || host.empty()) return false;
    IPAddress address;
    if (!address.Parse(host, IPAddress::kBracketed)) return false;
    // 4. A port out of range is dropped.
    std::string rebuilt = scheme + address.ToString();
    if (port >= 0 && port <= kHighestPort) rebuilt += ":" + std::to_string(port);
    rebuilt += url.substr(hostStart + (port >= 0 ? consumed : host.size()));
    url = std::move(rebuilt);
    return true;
}

void DomainToURL(std::string& text)
{
    if (HasUnbracketedColon(text.c_str())) return;
    IPAddress address;
    // The right side is complete before the assignment, so the text can be read and replaced in
    // one statement. "[::1]:80" does not parse as an address and just gets the prefix.
    text = "http://" + (address.Parse(text, IPAddress::kBracketed) ? address.ToString() : text);
}
