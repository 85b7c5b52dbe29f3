#include "appinfo/CApp.h"
