#include "MaplinAgent.h"
