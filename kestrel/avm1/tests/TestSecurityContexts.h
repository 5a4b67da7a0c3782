#pragma once
// Security contexts for the tests: remote movies (of version 9 unless asked) from the hosts they
// name, and local files.
#include <memory>
#include <string>

#include "kestrel/net/security/SecurityContextTable.h"

struct TestSecurityContexts {
    TestSecurityContexts() { table.Init(&config, &state); }

    std::shared_ptr<SecurityContext> Remote(const std::string& host, const std::string& file = "movie.swf",
                                            int32_t version = 9)
    {
        UrlResolution url;
        url.Set("http://" + host + "/" + file);
        return table.CreateContext(url, version, false, SecurityContextTable::kLoadNormal, nullptr);
    }

    // A movie of a local file, which plays local-with-file.
    std::shared_ptr<SecurityContext> Local(const std::string& path, int32_t version = 9)
    {
        UrlResolution url;
        url.Set("file://" + path);
        return table.CreateContext(url, version, false, SecurityContextTable::kLoadNormal, nullptr);
    }

    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
};

// A movie player's main timeline runs from now on as the code of a movie from `host`.
template <class Player>
void ActAsRemoteMovie(Player& p, TestSecurityContexts& contexts, const std::string& host, const std::string& file)
{
    std::shared_ptr<SecurityContext> context = contexts.Remote(host, file);
    p.movie->securityContext = context;
    p.runner.Interp().ClipObject(p.movie.get())->SetSecurityContext(context);
}
