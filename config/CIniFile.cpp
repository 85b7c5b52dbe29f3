#include "config/CIniFile.h"
