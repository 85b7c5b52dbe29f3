#include "datacheck/PakScan.h"
