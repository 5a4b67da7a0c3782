/*
 * Keeps measured widths in a hash map keyed by the bytes of the whole request. Lookup and Insert
 * build the same key through MakeKey before taking the lock, and Lookup also empties a cache that
 * has grown past its limit.
 */
#include "kestrel/text/render/TextMeasureCache.h"

#include <cstring>

bool TextMeasureCache::MakeKey(uint32_t fontId, uint32_t a, uint32_t b, const uint16_t* codes, int32_t count,
                               std::string* key)
{
    if (count < 0 || count > kLongestRun || (count > 0 && !codes))
        return false;
    // Three codes give a size word of 3 * 2 + 16 = 22, the key's full length.
    const uint32_t header[4] = {uint32_t(count) * 2 + 16, fontId, a, b};
    key->resize(sizeof header + size_t(count) * 2);
    std::memcpy(key->data(), header, sizeof header);
    if (count > 0)
        std::memcpy(key->data() + sizeof header, codes, size_t(count) * 2);
    return true;
}

bool TextMeasureCache::Lookup(uint32_t fontId, uint32_t a, uint32_t b, const uint16_t* codes, int32_t count,
                              float* width)
{
    std::string key;
    if (!MakeKey(fontId, a, b, codes, count, &key))
        return false;
    std::lock_guard<std::mutex> hold(lock_);
    // Insert does not test the limit, so the total may stand above it until the next lookup.
    if (bytes_ > kByteLimit) {
        widths_.clear();
        bytes_ = 0;
    }
    auto it = widths_.find(key);
    if (it == widths_.end())
        return false;
    *width = it->second;
    return true;
}

void TextMeasureCache::Insert(uint32_t fontId, uint32_t a, uint32_t b, const uint16_t* codes, int32_t count,
                              float width)
{
    std::string key;
    if (!MakeKey(fontId, a, b, codes, count, &key))
        return;
    std::lock_guard<std::mutex> hold(lock_);
    // Taken before the move below empties the key. Replacing a width adds no bytes.
    const size_t size = key.size() + sizeof(float);
    if (widths_.insert_or_assign(std::move(key), width).second)
        bytes_ += size;
}

void TextMeasureCache::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    widths_.clear();
    bytes_ = 0;
}

TextMeasureCache& TextMeasureCache::Shared()
{
    static TextMeasureCache* cache = new TextMeasureCache;
    return *cache;
}
