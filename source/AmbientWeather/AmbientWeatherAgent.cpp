#include "AmbientWeatherAgent.h"
