#pragma once
// Numeric IP addresses and the host and port of URL and address texts. Sockets use them to
// recognise numeric hosts; the sandbox and URL resolution use them to classify hosts and to
// write numeric hosts one way, so that http://010.0.0.1/ and http://10.0.0.1/ name the same
// host. Pure functions over byte text: no state, any thread.
#include <cstdint>
#include <string>

class SocketAddress;

class IPAddress {
public:
    enum Family : int32_t { kIPv4 = 1, kIPv6 = 2, kNone = 3 };
    // Where IPv6 addresses must stand: written "[...]" (URL hosts) or bare (socket hosts).
    enum BracketMode : int32_t { kBare = 0, kBracketed = 1 };

    IPAddress() { Clear(); }

    // The whole range is a dotted address of four decimal parts, each at most 255.
    static bool ParseIPv4(const char* begin, const char* end, uint8_t out[4]);
    static bool ParseIPv6(const char* begin, const char* end, BracketMode mode, uint8_t out[16]);
    // IPv6 first, then IPv4; false leaves the empty address.
    bool Parse(const char* text, BracketMode mode);
    bool Parse(const std::string& text, BracketMode mode) { return Parse(text.c_str(), mode); }
    bool FromSocketAddress(const SocketAddress& address);

    bool IsLoopback() const;
    bool IsPrivate() const;
    bool IsLinkLocal() const;
    // "10.0.0.1", "[::1]", "[2001:db8:0:0:0:0:0:1]"; empty for the empty address.
    std::string ToString() const;

    Family family = kNone;
    uint8_t address[16] = {};

private:
    void Clear();
};

// One token of an IPv6 text: a group, an error, "::", or a dotted IPv4 tail.
struct IPv6Token {
    enum Kind { kGroup = 0, kError = 1, kDoubleColon = 2, kDottedTail = 3 };
    Kind kind = kError;
    uint32_t value = 0;
};
IPv6Token ReadIPv6Token(const char*& cursor, const char* end);

// The host (brackets kept) and port at the start of `text`; the port is -1 when none is
// written, 0 for a lone ':'. The result is the offset just behind the host and port, or
// npos for an unclosed '['; a null text reads as an empty one.
size_t SplitHostPort(const char* text, std::string* host, int32_t* port);
// A ':' with no '[' before it.
bool HasUnbracketedColon(const char* text);
// "localhost", "127.0.0.1" or "::1" (letter case ignored): the name a connection gives this
// machine by, which no proxy on the network stands in for.
bool NamesThisMachine(const char* host);
// Writes the numeric host of an http, https, ftp or xmlsocket URL in its canonical form;
// true when the URL was rewritten.
bool NormalizeURLHost(std::string& url);
// A domain named by a permission call as a URL: "example.com" becomes "http://example.com",
// a numeric host its canonical form; text that already names a scheme or port stays.
void DomainToURL(std::string& text);
