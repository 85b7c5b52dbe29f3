#include "app/modWinTrust.h"
