/*
 * Holds preview pictures keyed by second and size in a map, with a deque of keys in insertion
 * order and a running byte count; Add evicts from the deque's front until the new picture fits the
 * budget.
 */
#include "PreviewCache.h"

#include <algorithm>

namespace media::av {

const std::uint8_t* PreviewCache::Find(std::int64_t second, int width, int height) const {
    const auto found = pictures_.find({second, width, height});
    return found != pictures_.end() ? found->second.data() : nullptr;
}

std::uint8_t* PreviewCache::Add(std::int64_t second, int width, int height) {
    const Key key{second, width, height};
    const std::size_t size = std::size_t(width) * std::size_t(height) * 3;
    // A 360 x 270 picture takes 291,600 bytes; a size over the budget could never fit, so it is
    // refused rather than emptying the cache.
    if (size == 0 || size > kBudget || pictures_.count(key)) return nullptr;
    while (bytes_ + size > kBudget) {
        const auto oldest = pictures_.find(order_.front());
        bytes_ -= oldest->second.size();
        pictures_.erase(oldest);
        order_.pop_front();
    }
    std::vector<std::uint8_t>& picture = pictures_[key];
    picture.resize(size);
    order_.push_back(key);
    bytes_ += size;
    return picture.data();
}

void PreviewCache::Remove(std::int64_t second, int width, int height) {
    const Key key{second, width, height};
    const auto found = pictures_.find(key);
    if (found == pictures_.end()) return;
    bytes_ -= found->second.size();
    pictures_.erase(found);
    order_.erase(std::find(order_.begin(), order_.end(), key));
}

void PreviewCache::Clear() {
    pictures_.clear();
    order_.clear();
    bytes_ = 0;
}

} // namespace media::av
