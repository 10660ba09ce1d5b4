/*
 * Gives no media detector: CreateMediaDet returns null.
 */
#include "MediaDet.h"

namespace media {

std::shared_ptr<IMediaDet> CreateMediaDet() { return nullptr; }

} // namespace media
