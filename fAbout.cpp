#include "fAbout.h"
