#include "RenderEngine.h"

namespace media {

std::shared_ptr<IRenderEngine> CreateRenderEngine() { return nullptr; }
std::shared_ptr<ICaptureGraphBuilder2> CreateCaptureGraphBuilder() { return nullptr; }

} // namespace media
