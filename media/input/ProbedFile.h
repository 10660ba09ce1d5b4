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

// The format of stream `number` of `type` in `source` (as PlayedStream
// counts); all zero when the file has no such stream.
RecompFormat ReadRecompFormat(const ProbedFile& source, const GUID& type, long number = 0);

// The stream of `type` (MEDIATYPE_Video, MEDIATYPE_Audio or
// MEDIATYPE_Subtitle) a chain plays from `input`, or -1: for `number` 0 the
// main one (as a player picks it), for 1 and on the others of the type in
// the file's order; subtitles, which have no main one, all in the file's
// order from 0.
int PlayedStream(const AVFormatContext* input, const GUID& type, long number = 0);

} // namespace media
