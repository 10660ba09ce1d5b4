#pragma once
// Process-wide start-up and teardown of the media layer.

namespace media {

// Call once on the UI thread before any media object is created; returns
// whether the layer is ready. Undo with MediaUninitialize() at exit, only
// when it returned true.
bool MediaInitialize();
void MediaUninitialize();

} // namespace media
