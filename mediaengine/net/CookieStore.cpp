#include "mediaengine/net/CookieStore.h"

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

Latin1String HostKey(const UTF8String& host) {
    Latin1String key;
    key.InitFromBytes(host.length, host.data);
    return key;
}

// The merge keeps the current string as cells, each running up to and
// including a ";" (the last one may lack it), and indexes every "=" by the
// hashes of all suffixes of the text in front of it back to the previous "="
// or ";" of its cell. A key (its text before "=" holds no ";") occurs exactly
// where it is such a suffix, so each lookup is one hash probe instead of a
// scan of the whole string; a replacement only ever rewrites the value after
// the "=" it found, so only that part of one cell is indexed again.
class CookieMerge {
public:
    explicit CookieMerge(const std::string& current) {
        index_.reserve(current.size() + 16);
        for (size_t start = 0; start < current.size();) {
            size_t semi = current.find(';', start);
            size_t end = semi == std::string::npos ? current.size() : semi + 1;
            AddCell(current.substr(start, end - start));
            start = end;
        }
    }

    // key is the name with its "=", pair the key, value and any ";".
    void Merge(const std::string& key, const std::string& pair) {
        const std::string name = key.substr(0, key.size() - 1);
        size_t cell = 0, eq = 0;
        bool found = name.find(';') == std::string::npos ? Find(name, &cell, &eq) : Scan(key, &cell, &eq);
        if (!found) {
            if (cells_.empty()) AddCell(";");
            else if (cells_.back().back() != ';') cells_.back() += ';';
            AddCell(pair);
            return;
        }
        // The old pair's own ";" stays as the separator to what follows.
        std::string& text = cells_[cell];
        const bool closed = text.back() == ';';
        std::string value = pair.substr(key.size());
        if (closed && !value.empty() && value.back() == ';') value.pop_back();
        Index(cell, eq + 1, false);
        text.replace(eq + 1, text.size() - (closed ? 1 : 0) - (eq + 1), value);
        Index(cell, eq + 1, true);
    }

    std::string Text() const {
        std::string all;
        for (const std::string& c : cells_) all += c;
        return all;
    }

private:
    using Where = std::pair<size_t, size_t>;  // cell, offset of the "="

    static uint64_t Key(uint64_t hash, size_t length) { return hash ^ (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull); }

    void AddCell(const std::string& text) {
        cells_.push_back(text);
        Index(cells_.size() - 1, 0, true);
    }

    // Adds (or removes) the suffix entries of every "=" of the cell at or
    // after from.
    void Index(size_t cell, size_t from, bool add) {
        const std::string& text = cells_[cell];
        size_t segment = from;
        for (size_t i = from; i < text.size(); ++i) {
            if (text[i] == ';') segment = i + 1;
            if (text[i] != '=') continue;
            uint64_t hash = 0, power = 1;
            for (size_t length = 0;; ++length) {
                std::set<Where>& at = index_[Key(hash, length)];
                if (add) at.insert({cell, i});
                else at.erase({cell, i});
                if (length == i - segment) break;
                hash += static_cast<uint8_t>(text[i - length - 1]) * power;
                power *= kBase;
            }
            segment = i + 1;
        }
    }

    bool Find(const std::string& name, size_t* cell, size_t* eq) const {
        uint64_t hash = 0, power = 1;
        for (size_t t = 0; t < name.size(); ++t) {
            hash += static_cast<uint8_t>(name[name.size() - 1 - t]) * power;
            power *= kBase;
        }
        auto it = index_.find(Key(hash, name.size()));
        if (it == index_.end()) return false;
        for (const Where& w : it->second) {
            // Hashes can collide: the text decides.
            if (w.second >= name.size() && cells_[w.first].compare(w.second - name.size(), name.size(), name) == 0) {
                *cell = w.first;
                *eq = w.second;
                return true;
            }
        }
        return false;
    }

    // A key that spans a ";" is searched in the joined text.
    bool Scan(const std::string& key, size_t* cell, size_t* eq) const {
        const std::string all = Text();
        size_t at = all.find(key);
        if (at == std::string::npos) return false;
        size_t target = at + key.size() - 1;
        for (size_t c = 0, start = 0; c < cells_.size(); start += cells_[c].size(), ++c) {
            if (target < start + cells_[c].size()) {
                *cell = c;
                *eq = target - start;
                return true;
            }
        }
        return false;
    }

    static constexpr uint64_t kBase = 1099511628211ull;
    std::vector<std::string> cells_;
    std::unordered_map<uint64_t, std::set<Where>> index_;
};

}  // namespace

Latin1String MergeCookieStrings(const Latin1String& current, const Latin1String& update) {
    CookieMerge merge(std::string(current.data ? current.data : "", current.length));
    const std::string u(update.data ? update.data : "", update.length);
    for (size_t pos = 0; pos < u.size();) {
        size_t eq = u.find('=', pos);
        if (eq == std::string::npos) break;
        size_t semi = u.find(';', eq + 1);
        size_t pairEnd = semi == std::string::npos ? u.size() : semi + 1;
        merge.Merge(u.substr(pos, eq + 1 - pos), u.substr(pos, pairEnd - pos));
        pos = pairEnd;
    }
    const std::string merged = merge.Text();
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
