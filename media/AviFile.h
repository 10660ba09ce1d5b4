#pragma once
// An AVI file being written: streams of uncompressed packets, kept under a
// temporary name beside the target until it is complete.

#include "SourceChain.h"

#include <filesystem>
#include <memory>
#include <vector>

struct AVPacket;

namespace media {

class AviFile {
public:
    // Creates the temporary file and writes the header for one stream per
    // chain, in order. Throws MediaError when the file cannot be written.
    AviFile(const std::filesystem::path& target, const std::vector<const SourceChain*>& streams);
    // Removes the temporary file unless Commit succeeded.
    ~AviFile();
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;

    // Writes a packet whose times count in its chain's time base. Packets
    // must arrive in time order: nothing is buffered for interleaving.
    void Write(int stream, AVPacket* packet);

    // Writes the index, closes the file and renames it over the target.
    void Commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace media
