#pragma once
// One group's stream: a clip's file demuxed, its stream of the group's type
// decoded and converted to the raw form the output file takes, cut to the
// clip's range; or the source's own packets of the clip, as they are.
// Internal to the render engine.

#include "FilterGraphInterfaces.h"
#include "OutputKinds.h"
#include "ProbedFile.h"
#include "StreamCursor.h"
#include "StreamDescription.h"
#include "Timeline.h"

#include <functional>

namespace media {

// The part of a file a clip plays: `length` seconds from `mediaStart`,
// both counted from the file's time 0 (av::MediaOrigin).
struct ClipRange {
    std::filesystem::path file;
    REFTIME mediaStart = 0;
    REFTIME length = 0;
};

// Threads: a chain is opened, for its kind of file, on the caller's thread
// (the render engine's ConnectFrontEnd) and described there (Describe, from
// the graph's Run) before any worker starts. Then Run is called once, on
// the chain's own thread ("velmora-video" or "velmora-audio"), which owns
// everything of the chain from then on; only Cancel comes from another
// thread (the writer's, or Stop on the caller's). Nothing else is called
// once Run has begun.
class SourceChain {
public:
    // Plays `clip` from `source`, its file, for a file of `container`: in
    // the raw form the kind takes, or as the source's own sound packets
    // where the kind keeps them as they are (AAC into M4A, MP3 into MP3).
    // Empty when the file has no stream of `type`. Fields of `format` left
    // zero are taken from the stream. Throws MediaError when the clip starts
    // past the file's end, its stream cannot be decoded, or the kind cannot
    // hold the stream as it promises. With SmartRecompress::SourcesOwn, an
    // MP4's pictures are the source's own H.264 ones passed through where
    // they can be, and its AAC sound the source's own packets; `outcome`
    // says how that went for the pictures.
    static std::unique_ptr<SourceChain> Open(const GUID& type, const ClipRange& clip, RecompFormat format,
                                             Container container, ProbedFile source, SmartRecompress smart,
                                             SmartRenderOutcome& outcome);
    virtual ~SourceChain() = default;

    // The stream the packets make, without an encoder: the writer's to
    // choose.
    StreamDescription Describe() const;

    // Produces the clip's packets in time order, starting at 0, on the
    // calling thread. `deliver` takes each packet's contents, and whether it
    // only fills the clip after the source's stream has ended (a held
    // picture, silence); it returns false to stop early. Throws MediaError
    // when reading or decoding fails.
    using Deliver = std::function<bool(AVPacket* packet, bool filler)>;
    virtual void Run(const Deliver& deliver) = 0;

    // Makes blocked I/O of a running Run give up; safe from any thread.
    virtual void Cancel() = 0;

protected:
    // The source file's own tags (title, creation time).
    virtual const AVDictionary* SourceTags() const = 0;
    // The output stream's parameters, and the unit its packet times count in.
    virtual void DescribeOutput(AVCodecParameters* parameters) const = 0;
    virtual void GetTimeBase(int& num, int& den) const = 0;
    // Pictures a second as the source says (its nominal rate, also where
    // the frames keep their own, varying times); none for sound.
    virtual AVRational FrameRate() const { return {0, 1}; }
    // The source's display matrix, for pictures passed as it stores them;
    // none for upright ones and for sound.
    virtual std::vector<std::uint8_t> DisplayMatrix() const { return {}; }
};

// A clip's file opened for the one stream a chain reads. The file outlives
// the cursor on it.
class ClipInput {
public:
    ClipInput(ProbedFile source, int index)
        : source_(std::move(source)), cursor_(source_.input.get(), index, source_.file, true) {}

    av::StreamCursor& Cursor() { return cursor_; }
    const AVDictionary* Tags() const { return source_.input->metadata; }
    const av::StreamCursor& Cursor() const { return cursor_; }
    // Restarts the deadline of one read-and-decode.
    void Arm() { source_.interrupter->Arm(av::kIoBudget); }
    void Cancel() { source_.interrupter->Cancel(); }

private:
    ProbedFile source_;
    av::StreamCursor cursor_;
};

// The chains by type, for a file of `container`; `format` is complete.
std::unique_ptr<SourceChain> MakeVideoChain(std::unique_ptr<ClipInput> input, const ClipRange& clip,
                                            const RecompFormat& format, Container container);
std::unique_ptr<SourceChain> MakeAudioChain(std::unique_ptr<ClipInput> input, const ClipRange& clip,
                                            const RecompFormat& format, Container container);
// The source's own H.264 pictures of the clip, passed into an MP4 as they
// are where whole groups of them lie in it, the partial groups at its ends
// encoded again. Empty when the source cannot be cut so, `outcome` saying
// why, and `input` then left for the ordinary chain; else `outcome` says
// how much is encoded again. Reads the clip's packets once, to plan.
std::unique_ptr<SourceChain> MakeSmartVideoChain(std::unique_ptr<ClipInput>& input, const ClipRange& clip,
                                                 const RecompFormat& format, SmartRenderOutcome& outcome);
// The source's own sound packets that cover the clip, as they are.
std::unique_ptr<SourceChain> MakeSoundCopy(std::unique_ptr<ClipInput> input, const ClipRange& clip);

// Output frames or samples in `length` seconds at `rate` per second, to the nearest.
std::int64_t CountIn(REFTIME length, AVRational rate);

} // namespace media
