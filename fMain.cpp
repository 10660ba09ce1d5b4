#include "fMain.h"
