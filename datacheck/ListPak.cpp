#include "datacheck/ListPak.h"
