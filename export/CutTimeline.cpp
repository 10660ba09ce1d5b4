#include "CutTimeline.h"
