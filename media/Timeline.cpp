/*
 * Provides no timeline: CreateTimeline always returns null.
 */
#include "Timeline.h"

namespace media {

std::shared_ptr<IAMTimeline> CreateTimeline() { return nullptr; }

} // namespace media
