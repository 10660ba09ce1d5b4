#pragma once
// An output file being written: an uncompressed AVI, a lossless Matroska or
// an MP4 for sharing, kept out of sight beside the target until it is
// complete (TargetFile.h). The chains' raw packets go straight into the AVI
// and through an encoder each into the others.

#include "FilterGraphInterfaces.h"
#include "SourceChain.h"

#include <filesystem>
#include <memory>
#include <vector>

struct AVPacket;

namespace media {

class OutputFile {
public:
    // Creates the temporary file beside OutputTarget(target) and writes the
    // header for one stream per chain, in order, the first chain's source
    // giving the file's title and creation time. `crf` is the H.264
    // quality of MP4. Throws MediaError when the file cannot be written,
    // leaving nothing behind.
    OutputFile(const std::filesystem::path& target, Container container,
               const std::vector<const SourceChain*>& streams, int crf);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes a raw packet whose times count in its chain's time base.
    // Packets must arrive in time order: the AVI's are written at once.
    //
    // Where a later step copies a source's own packets for the groups of
    // pictures that lie wholly inside the segment, they come in beside these,
    // already compressed, past the stream's encoder.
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
