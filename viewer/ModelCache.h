#pragma once
// Converted models kept between runs, so that a second look at the same
// model does not convert it again. An entry is keyed by the SHA-256 of the
// model file's bytes and of the conversion's options; it holds the scene
// file's bytes behind a header with the key, their length and their own
// SHA-256. An entry that does not check out in every field (cut short,
// edited, another key, not a regular file) is removed and the model
// converted again: nothing in the cache is trusted.
//
// The folder is $XDG_CACHE_HOME/nivora2, or ~/.cache/nivora2; without
// either there is no cache. Entries are written under a temporary name and
// renamed, so a reader never sees half an entry.
#include "platform/CacheFolder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

using CacheKey = std::string;  // 64 hex digits

// The key of a model's bytes converted with the options described by `options`.
CacheKey cacheKey(const std::string& modelBytes, const std::string& options);

// The entry's bytes for `key` with `scene` inside.
std::vector<uint8_t> encodeCacheEntry(const CacheKey& key, const std::vector<uint8_t>& scene);
// The scene inside an entry's bytes when every field checks out for `key`.
bool decodeCacheEntry(const CacheKey& key, const uint8_t* data, size_t size, std::vector<uint8_t>& scene);

class ModelCache {
public:
    explicit ModelCache(std::string directory) : dir_(std::move(directory)) {}
    bool enabled() const { return !dir_.empty(); }
    std::string entryPath(const CacheKey& key) const;

    // The entry's scene bytes; false when missing or refused (then removed).
    bool load(const CacheKey& key, std::vector<uint8_t>& scene) const;
    // False when the folder or the file cannot be written (the run goes on).
    bool store(const CacheKey& key, const std::vector<uint8_t>& scene) const;

private:
    std::string dir_;
};

}  // namespace nv
