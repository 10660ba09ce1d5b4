#pragma once
// An AVI file being written: streams of uncompressed packets, kept out of
// sight beside the target until it is complete.

#include "SourceChain.h"

#include <filesystem>
#include <memory>
#include <vector>

struct AVPacket;

namespace media {

// The file written when `file` is named as the output: the final target of
// a symbolic link (the link itself stays). Throws MediaError when that is a
// folder, exists and is not a regular file (a FIFO, a device), or exists and
// may not be written, so that such a target is refused before anything is
// rendered for it.
std::filesystem::path OutputTarget(const std::filesystem::path& file);

class AviFile {
public:
    // Creates the temporary file beside OutputTarget(target) and writes the
    // header for one stream per chain, in order. Throws MediaError when the
    // file cannot be written, leaving nothing behind.
    AviFile(const std::filesystem::path& target, const std::vector<const SourceChain*>& streams);
    // Removes the temporary file unless Commit succeeded.
    ~AviFile();
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;

    // Writes a packet whose times count in its chain's time base. Packets
    // must arrive in time order: nothing is buffered for interleaving.
    void Write(int stream, AVPacket* packet);

    // Writes the index, closes the file, flushes it to the disk and puts it
    // in the target's place, with the replaced file's permissions. Throws
    // MediaError, the target left as it was, when what stands there now is
    // not a regular file.
    void Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace media
