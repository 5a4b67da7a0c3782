#include "mediaengine/net/CookieStore.h"

namespace {

Latin1String HostKey(const UTF8String& host) {
    Latin1String key;
    key.InitFromBytes(host.length, host.data);
    return key;
}

}  // namespace

Latin1String MergeCookieStrings(const Latin1String& current, const Latin1String& update) {
    std::string merged(current.data, current.length);
    const std::string u(update.data, update.length);
    for (size_t pos = 0; pos < u.size();) {
        size_t eq = u.find('=', pos);
        if (eq == std::string::npos) break;
        size_t semi = u.find(';', eq + 1);
        size_t pairEnd = semi == std::string::npos ? u.size() : semi + 1;
        const std::string key = u.substr(pos, eq + 1 - pos);
        const std::string pair = u.substr(pos, pairEnd - pos);
        size_t found = merged.find(key);
        if (found == std::string::npos) {
            if (merged.empty() || merged.back() != ';') merged += ';';
            merged += pair;
        } else {
            // The old pair's own ";" stays as the separator to what follows.
            size_t oldEnd = merged.find(';', found + key.size());
            if (oldEnd == std::string::npos) oldEnd = merged.size();
            std::string value = pair;
            if (!value.empty() && value.back() == ';' && oldEnd < merged.size()) value.pop_back();
            merged.replace(found, oldEnd - found, value);
        }
        pos = pairEnd;
    }
    Latin1String result;
    result.InitFromBytes(merged.size(), merged.data());
    return result;
}

Latin1String CookieStore::GetCookies(const UTF8String& host) const {
    Latin1String key = HostKey(host);
    const Latin1String* stored = byHost_.Find(host.Hash(), key);
    return stored ? *stored : Latin1String("");
}

void CookieStore::SetCookies(const UTF8String& host, const Latin1String& cookies) {
    Latin1String key = HostKey(host);
    uint32_t hash = host.Hash();
    const Latin1String* stored = byHost_.Find(hash, key);
    if (stored && stored->length > 0)
        byHost_.Set(hash, key, MergeCookieStrings(*stored, cookies));
    else
        byHost_.Set(hash, key, cookies);
}

void CookieStore::ReplaceCookies(const UTF8String& host, const Latin1String& cookies) {
    byHost_.Set(host.Hash(), HostKey(host), cookies);
}
