#pragma once
// An output file being written: an uncompressed AVI, a lossless Matroska,
// an MP4 for sharing or one of the sound-only kinds, kept out of sight
// beside the target until it is complete (TargetFile.h). Each stream goes
// through the encoder its description names (OutputEncoders.h), or, with
// none named, straight into the file: the AVI's raw packets, and packets
// copied from a source as they were.

#include "FilterGraphInterfaces.h"
#include "OutputKinds.h"
#include "StreamDescription.h"

#include <filesystem>
#include <memory>
#include <vector>

struct AVPacket;

namespace media {

class OutputFile {
public:
    // Creates the temporary file beside OutputTarget(target) and writes the
    // header for `streams`, in order, the first one's source giving the
    // file's title and creation time; sets up the encoder of each stream
    // described with one. Throws MediaError when the file cannot be written,
    // leaving nothing behind.
    OutputFile(const std::filesystem::path& target, Container container,
               const std::vector<StreamDescription>& streams);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes a packet whose times count in its stream's time base: encoded
    // first where the stream has an encoder, else as it is (copied packets
    // come in here too, past the encoder). Packets must arrive in time
    // order: the AVI's are written at once.
    void Write(int stream, AVPacket* packet);

    // Encodes what the encoders still hold; nothing is written after it but
    // the commit.
    void Drain();

    // Writes the index, closes the file, flushes it to the disk and puts it
    // in the target's place, with the replaced file's permissions, or with
    // ExistingTarget::Keep only where nothing stands. Throws MediaError, the
    // target left as it was, when what stands there now is not a regular
    // file, or is anything at all with Keep.
    void Commit(ExistingTarget existing);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace media
