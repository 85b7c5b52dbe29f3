#include "app/ErrorGuard.h"
