#include "WeatherHawk600ViewController.h"
