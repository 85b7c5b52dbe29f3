#include "datacheck/ui/DetectPakWindow.h"
