#include "WeatherwiseAgent.h"
