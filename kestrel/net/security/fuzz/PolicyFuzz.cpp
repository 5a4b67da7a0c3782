// libFuzzer target of the policy files: the document a host serves over HTTP (with the
// meta-policy header and content type that came with it) or a policy server sends over a
// socket, read by the manager for a movie's request and asked again for other requests.
// The first byte chooses the way and the headers; for HTTP a second part after the first
// line feed is the meta-policy header's value. Socket replies arrive in pieces of 1 to 16
// bytes as the second byte says.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/security/PolicyFileManager.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/net/security/UrlResolution.h"

namespace {

// Does no I/O. Each policy load or socket asked for is only noted, and the fuzz loop later plays
// the server by answering what was noted.
class Transport final : public PolicyFileTransport {
public:
    struct Link final : PolicySocketLink {
        void Write(const uint8_t*, size_t) override {}
        void Close() override {}
        void Deliver() override {}
    };
    bool StartHTTPPolicyLoad(const std::string& url) override
    {
        loads.push_back(url);
        return true;
    }
    std::unique_ptr<PolicySocketLink> OpenPolicySocket(PolicySocketReader& reader, const std::string&,
                                                       const std::string&, int32_t, bool) override
    {
        // The pointer is borrowed, so the reader must still exist when the loop below feeds it;
        // the returned link belongs to the caller.
        readers.push_back(&reader);
        return std::make_unique<Link>();
    }
    std::vector<std::string> loads;
    std::vector<PolicySocketReader*> readers;
};

// The manager takes the table's address, so the table is declared first. The lambdas capture this,
// so a World has to stay where it was built.
struct World {
    SecurityConfiguration config;
    SecurityPlayerState player;
    SecurityContextTable table;
    PolicyFileManager manager{&table};
    Transport transport;
    int32_t now = 1000;

    World()
    {
        player.report = [](int32_t, const std::string&, const std::string&) {};
        player.showSecurityAlert = [](const std::string&, const std::string&, bool) { return 1; };
        table.Init(&config, &player);
        manager.transport = &transport;
        manager.clock = [this] { return now; };
        manager.log = [](int32_t, int32_t, const std::vector<std::string>&) {};
        player.policyCheck = [this](std::unique_ptr<UrlPermissionRequest> r) { manager.CheckRequest(std::move(r)); };
    }
    // Clears the manager while the transport and the clock's value still exist: declared after the
    // manager, both are destroyed before it.
    ~World() { manager.Clear(); }

    std::shared_ptr<SecurityContext> Movie(const std::string& url)
    {
        UrlResolution u;
        u.Set(url);
        return table.CreateContext(u, 9, false, SecurityContextTable::kLoadNormal, nullptr);
    }
    // The verdict is dropped by the empty callback, as the target looks for crashes and not for
    // right answers. The request is moved away at the end, so its flags must be set before that.
    void Ask(const std::shared_ptr<SecurityContext>& movie, const std::string& target, bool secureSocket)
    {
        auto r = std::make_unique<UrlPermissionRequest>(&player, movie, [](UrlPermissionRequest&, bool) {},
                                                        movie->url.url, target, movie->url.url, target,
                                                        UrlPermissionRequest::kMatchExact, true, false);
        r->secureSocket = secureSocket;
        ResolveRequestURL(table, std::move(r));
    }
};

const char* const kContentTypes[] = {"text/x-cross-domain-policy", "text/xml", "application/xml", "text/html", ""};
const char* const kTargets[] = {"http://b.example/data.txt", "http://b.example/sub/x", "https://b.example/y",
                                "xmlsocket://b.example:5001", "http://b.example:8080/z"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The bits of mode: 0x80 socket, 0x40 https movie, 0x20 extra folder file, 0x02 meta-policy
    // header, 0x01 the secure flag. The content type comes from all bits above the lowest two, so
    // they overlap: 0x46 gives an https movie, a meta-policy header and type 17 % 5 = 2,
    // "application/xml".
    const uint8_t mode = data[0], pieces = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    // The grammar alone, and what a parsed file answers.
    {
        PolicyFile file(nullptr, nullptr, "http://b.example/crossdomain.xml", false, false);
        PolicyFile::LooksLikePolicyDocument(text);
        if (file.Parse(text)) {
            static const std::vector<std::string> headers = {"X-A", "Content-Type"};
            for (const char* requester : {"a.example", "b.example", "", "*"})
                for (int32_t kind = 0; kind < 3; ++kind)
                    file.Allows(kind, requester, mode & 1, &headers, 5001);
            for (const char* target : kTargets)
                file.Covers(target);
        }
    }

    // Built anew for each input, so no cached policy leaks into the next run and a failing input
    // can be replayed alone.
    World w;
    auto movie = w.Movie(mode & 0x40 ? "https://a.example/m.swf" : "http://a.example/m.swf");
    if (mode & 0x80) {
        // A socket policy server's reply.
        w.Ask(movie, "xmlsocket://b.example:5001", mode & 1);
        w.manager.ServicePolicyFiles();
        // Goes by index and reads the size again each round, because servicing the manager inside
        // the loop may open another socket and grow the vector.
        for (size_t i = 0; i < w.transport.readers.size() && i < 2; ++i) {
            PolicySocketReader* reader = w.transport.readers[i];
            reader->OnConnect(false);
            const size_t step = 1 + (pieces & 15);
            // With pieces 0x2F the step is 16, and 40 bytes arrive as 16, 16 and 8. An empty text
            // delivers nothing and goes straight to the close.
            for (size_t at = 0; at < text.size() && !reader->Finished(); at += step) {
                // Each piece is a heap copy of its own, which lets an address sanitizer notice a
                // read past its end.
                std::vector<uint8_t> piece(text.begin() + long(at), text.begin() + long(std::min(text.size(), at + step)));
                reader->OnData(false, piece.data(), int32_t(piece.size()));
            }
            if (!reader->Finished())
                reader->OnClose();
            w.manager.ServicePolicyFiles();
        }
        // Moves the manager's clock from 1000 to 5000 without waiting, so that code depending on
        // elapsed time runs too.
        w.now += 4000;
        w.manager.ServicePolicyFiles();
        w.Ask(movie, "xmlsocket://b.example:843", false);
        w.manager.ServicePolicyFiles();
        return 0;
    }
    // An HTTP host's master file, then a file of its own for a folder.
    std::string body = text, meta;
    // "none", a line feed and "<a/>" give the meta value "none" and the body "<a/>". Without a
    // line feed the whole text is the meta value and the body is empty.
    if (mode & 2) {
        const size_t line = text.find('\n');
        meta = text.substr(0, line);
        body = line == std::string::npos ? std::string() : text.substr(line + 1);
    }
    PolicyHeaders headers;
    const char* type = kContentTypes[(mode >> 2) % 5];
    if (*type)
        headers.push_back({"Content-Type", type});
    if (mode & 2)
        headers.push_back({"X-Permitted-Cross-Domain-Policies", meta});
    if (mode & 0x20)
        w.manager.LoadPolicyFile("http://b.example/sub/policy.xml", movie);
    w.Ask(movie, kTargets[pieces % 5], false);
    w.manager.ServicePolicyFiles();
    for (size_t i = 0; i < w.transport.loads.size() && i < 4; ++i) {
        // A copy, since a load started during the calls below appends to the vector and could
        // leave a reference dangling.
        const std::string url = w.transport.loads[i];
        w.manager.OnHTTPPolicyLoaded(url, url, true, body, &headers);
        w.manager.ServicePolicyFiles();
    }
    // Asks again once the replies are in, so that requests also meet policies already loaded or
    // refused.
    for (const char* target : kTargets)
        w.Ask(movie, target, false);
    w.manager.ServicePolicyFiles();
    return 0;
}
