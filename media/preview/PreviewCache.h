#pragma once
// Preview pictures of whole seconds kept in memory, so that marks moved back
// and forth inside one group of pictures are answered without decoding it
// again. Internal to the media layer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

namespace media::av {

class PreviewCache {
public:
    // About 220 previews of 360 x 270.
    static constexpr std::size_t kBudget = 64u << 20;

    // Packed BGR rows (width * 3 bytes each, top row first) of the picture
    // on display at `second` at that size; null when none is held.
    const std::uint8_t* Find(std::int64_t second, int width, int height) const;

    // Room for that picture, making room by dropping the oldest held; null
    // when it is held already or cannot be held at all. The caller fills it,
    // or takes it back with Remove.
    std::uint8_t* Add(std::int64_t second, int width, int height);
    void Remove(std::int64_t second, int width, int height);

    void Clear();
    std::size_t Bytes() const { return bytes_; }

private:
    using Key = std::tuple<std::int64_t, int, int>;
    std::map<Key, std::vector<std::uint8_t>> pictures_;
    std::deque<Key> order_;  // oldest first
    std::size_t bytes_ = 0;
};

} // namespace media::av
