#include "NG256NCAgent.h"
