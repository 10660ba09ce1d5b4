#pragma once
// For tests only: a call on the writer's thread at the moment a render's
// finished file is about to be put in place, after the render has begun
// its commit. Empty in the program. Set it before the render starts and
// clear it after.

#include <functional>

namespace media {

std::function<void()>& CommitHook();

} // namespace media
