#include "TyconAgent.h"
