#include "config/ConfigUpgrade.h"
