#include "TWIViewController.h"
