#pragma once
// Rendering a timeline: the render engine builds one decoding chain per
// group, the graph builder connects the chains' output pins to the output
// file's multiplexer, and the graph streams on worker threads of its own.

#include "FilterGraphInterfaces.h"
#include "MediaTypes.h"
#include "Timeline.h"

#include <filesystem>
#include <memory>
#include <string>

namespace media {

class IRenderEngine {
public:
    virtual ~IRenderEngine() = default;
    virtual void SetTimelineObject(const std::shared_ptr<IAMTimeline>& timeline) = 0;
    // Builds, for each group, the chain from its clip's file to the group's
    // output pin, in the form the kind of file its media type's subtype
    // names takes; a clip reaching past its file's known end is played up to
    // that end. Throws MediaError when a source cannot be opened, a clip's
    // times are out of range (negative, beyond kMaxSeconds), it starts at or
    // after its file's end, or the kind cannot hold its sound as it promises
    // (floating-point sound in FLAC, sound other than MP3 in MP3).
    virtual void ConnectFrontEnd() = 0;
    virtual std::shared_ptr<IGraphBuilder> GetFilterGraph() const = 0;
    // Empty when the group has no output (its clip's file has no stream of
    // the group's type).
    virtual std::shared_ptr<IPin> GetGroupOutputPin(long group) const = 0;
};

class ICaptureGraphBuilder2 {
public:
    virtual ~ICaptureGraphBuilder2() = default;
    virtual void SetFiltergraph(const std::shared_ptr<IGraphBuilder>& graph) = 0;
    // Adds a multiplexer writing to `file` the kind `type` names:
    // MEDIASUBTYPE_Avi, MEDIASUBTYPE_Matroska or MEDIASUBTYPE_Mp4 (which also
    // offers IVideoQuality), or the sound-only MEDIASUBTYPE_WAVE,
    // MEDIASUBTYPE_Flac, MEDIASUBTYPE_M4a and MEDIASUBTYPE_Mp3, which take
    // an audio group's output alone. A symbolic link is followed and its
    // target written. The file is written out of sight beside the target and takes its place only
    // when complete. Throws MediaError when the target cannot take it (a
    // folder, a FIFO or device, a file that may not be written).
    virtual void SetOutputFileName(const GUID* type, const std::filesystem::path& file,
                                   std::shared_ptr<IBaseFilter>& mux, std::shared_ptr<IFileSinkFilter>& sink) = 0;
    // Connects `source` to `renderer`; `category`, `type` and a compressor
    // are not supported and must be null. Throws MediaError when the group
    // was rendered for another kind of file than `renderer` writes.
    virtual void RenderStream(const GUID* category, const GUID* type, const std::shared_ptr<IPin>& source,
                              const std::shared_ptr<IBaseFilter>& compressor,
                              const std::shared_ptr<IBaseFilter>& renderer) = 0;
};

// Each is empty when the object cannot be created.
std::shared_ptr<IRenderEngine> CreateRenderEngine();
// A render engine that honours each group's SetSmartRecompressFormat; its
// graph also offers ISmartRenderResult.
std::shared_ptr<IRenderEngine> CreateSmartRenderEngine();
std::shared_ptr<ICaptureGraphBuilder2> CreateCaptureGraphBuilder();

} // namespace media
