#include "SourceBytes.h"

#include "ProbedFile.h"
#include "StreamClock.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// An index that names only key frames (Matroska's cues, an AVI's idx1 of an
// intra-only stream alike) says nothing of the pictures between them.
bool ListsEveryPacket(AVStream* stream) {
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i)
        if (!(avformat_index_get_entry(stream, i)->flags & AVINDEX_KEYFRAME)) return true;
    return false;
}

} // namespace

std::optional<std::uint64_t> SourceVideoBytes(const std::filesystem::path& file, REFTIME start, REFTIME stop) {
    const ProbedFile source = OpenProbed(file);
    AVFormatContext* input = source.input.get();
    const int index = PlayedStream(input, MEDIATYPE_Video);
    if (index < 0 || !(stop > start)) return std::nullopt;
    AVStream* stream = input->streams[index];
    if (ListsEveryPacket(stream)) {
        // The index counts decoding times, which B-frames put before the
        // presentation times by the reorder delay that the first packet shows.
        const av::StreamClock clock(input, stream);
        const std::int64_t delay = std::max<std::int64_t>(clock.Origin() - avformat_index_get_entry(stream, 0)->timestamp, 0);
        const std::int64_t from = clock.ToTicks(start) - delay, to = clock.ToTicks(stop) - delay;
        std::uint64_t bytes = 0;
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (entry->timestamp >= from && entry->timestamp < to) bytes += std::uint64_t(entry->size);
        }
        return bytes;
    }
    // Matroska tells only the file's rate: the video takes what the other
    // streams leave of it, as far as they tell theirs.
    std::int64_t rate = stream->codecpar->bit_rate;
    if (rate <= 0 && input->bit_rate > 0) {
        rate = input->bit_rate;
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (int(i) != index) rate -= std::max<std::int64_t>(input->streams[i]->codecpar->bit_rate, 0);
    }
    if (rate <= 0) return std::nullopt;
    return std::uint64_t(std::llround(double(rate) * (stop - start) / 8));
}

} // namespace media
