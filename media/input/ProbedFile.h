#pragma once
// A media file opened and its streams probed, and the formats its streams
// render to. Internal to the media layer.

#include "MediaTypes.h"
#include "av_open.h"

#include <filesystem>
#include <memory>

namespace media {

// A file opened and its streams probed, nothing read from it since. The
// interrupter is held apart so that moving the file leaves the callback
// the context holds pointing at it; it outlives the context.
struct ProbedFile {
    std::filesystem::path file;
    std::unique_ptr<av::Interrupter> interrupter;
    av::InputFormatPtr input;
};

// Throws MediaError when the file cannot be read.
ProbedFile OpenProbed(const std::filesystem::path& file);

// The format of `stream` of `input`, as a group takes it.
RecompFormat StreamFormat(AVFormatContext* input, AVStream* stream);

// The format of the stream of `type` in `source`; all zero when the file has
// no such stream.
RecompFormat ReadRecompFormat(const ProbedFile& source, const GUID& type);

// The stream of `type` (MEDIATYPE_Video or MEDIATYPE_Audio) a chain plays
// from `input`, or -1.
int PlayedStream(const AVFormatContext* input, const GUID& type);

} // namespace media
