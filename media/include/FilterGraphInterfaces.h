#pragma once
// What a filter graph offers: its pins and filters, its control and its
// events, shaped like the platform's. The graph implements them, the render
// engine and the graph builder hand them out; this header is all the two
// share, so that neither includes the other.

#include "MediaTypes.h"
#include "OutputKinds.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace media {

// Event codes of IMediaEvent::WaitForCompletion.
inline constexpr long EC_COMPLETE = 0x01;
inline constexpr long EC_USERABORT = 0x02;
inline constexpr long EC_ERRORABORT = 0x03;

// Where a render stands. Running becomes Committing once the finished file
// is being put in place; from then on only the commit's own failure keeps
// it from Complete, and a stop waits for it. The last three are final.
enum class RenderState { Idle, Running, Committing, Complete, Failed, Stopped };

// A group's output: one decoded, converted stream.
class IPin {
public:
    virtual ~IPin() = default;
};

// A filter placed in a graph (the output file's multiplexer).
class IBaseFilter {
public:
    virtual ~IBaseFilter() = default;
};

// The picture quality of a multiplexer that compresses (MP4's H.264),
// reached from it by std::dynamic_pointer_cast; set before the graph runs.
class IVideoQuality {
public:
    virtual ~IVideoQuality() = default;
    // From 0 to kMaxCrf; kDefaultCrf unless set. Throws MediaError outside
    // that range.
    virtual void SetConstantRateFactor(int crf) = 0;
};

// What the finished file does about a file that stands at its target when
// it is put in place: takes its place, or leaves it be and fails.
enum class ExistingTarget { Replace, Keep };

// The file a multiplexer writes.
class IFileSinkFilter {
public:
    virtual ~IFileSinkFilter() = default;
    virtual std::filesystem::path GetCurFile() const = 0;
    // ExistingTarget::Replace unless set; set before the graph runs.
    virtual void SetExistingTarget(ExistingTarget existing) = 0;
};

// The file a name leads to: its symbolic links followed, dangling ones
// too, up to a file that may not exist yet. `error` is set (ELOOP, EACCES)
// when the links cannot be followed to the end.
std::filesystem::path LinkTarget(const std::filesystem::path& name, std::error_code& error);

// The filter graph. Its control and events are reached by
// std::dynamic_pointer_cast to IMediaControl and IMediaEvent.
class IGraphBuilder {
public:
    virtual ~IGraphBuilder() = default;
};

class IMediaControl {
public:
    virtual ~IMediaControl() = default;
    // Starts streaming on worker threads; returns at once.
    virtual void Run() = 0;
    // Stops streaming and joins the workers; returns the state the render
    // ended in. Before the commit has begun, the output is discarded and the
    // render is Stopped; once it has, the commit is waited for and the render
    // is Complete (or Failed, when the commit failed). Stopped also when
    // the graph never ran.
    virtual RenderState Stop() = 0;
};

class IMediaEvent {
public:
    virtual ~IMediaEvent() = default;
    // Waits at most `milliseconds`. `code` becomes EC_COMPLETE once the output
    // file is written, closed and in place and every worker but the writer
    // has ended, EC_ERRORABORT when the render failed, EC_USERABORT when it
    // was stopped, and stays 0 while the graph is still running.
    virtual void WaitForCompletion(long milliseconds, long& code) = 0;
    // Why the graph aborted; empty unless it did.
    virtual std::string GetErrorText() const = 0;
};

// How far a running graph has got, for a caller that shows measured progress.
// Reached from the graph by std::dynamic_pointer_cast.
class IMediaSeeking {
public:
    virtual ~IMediaSeeking() = default;
    // Seconds of output written so far.
    virtual void GetCurrentPosition(REFTIME& position) const = 0;
    // Seconds the finished output will last: the longest clip, as far as
    // its file reaches, while the graph runs; once it has completed, the
    // output's real length, shorter when every source ended before the
    // clip's estimated length.
    virtual void GetDuration(REFTIME& duration) const = 0;
};

// How a smart render went with the pictures: whether some of the source's
// own passed through as they are, how many seconds of pictures were
// recompressed at the edges, and, where the group asked for a smart render
// and every picture had to be recompressed after all, why.
struct SmartRenderOutcome {
    bool passedThrough = false;
    REFTIME recompressed = 0;
    std::string fallbackReason;
};

// Reached from the graph of a smart render engine by std::dynamic_pointer_cast.
class ISmartRenderResult {
public:
    virtual ~ISmartRenderResult() = default;
    // Known once the front end is connected, final once the render is complete.
    virtual SmartRenderOutcome GetSmartOutcome() const = 0;
};

} // namespace media
