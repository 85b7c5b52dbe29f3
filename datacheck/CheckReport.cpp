#include "datacheck/CheckReport.h"
