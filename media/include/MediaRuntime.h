#pragma once
// Process-wide start-up and teardown of the media layer.

namespace media {

// Opens /dev/null on each of the standard descriptors 0 to 2 that is
// closed, so that no file opened later takes its number and receives what
// is printed to it. Call first thing in main.
void ReopenStandardDescriptors();

// Call once on the UI thread before any media object is created; returns
// whether the layer is ready. Undo with MediaUninitialize() at exit, only
// when it returned true.
bool MediaInitialize();
void MediaUninitialize();

} // namespace media
