#include "platform/WindowServices.h"
