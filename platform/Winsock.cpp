#include "platform/Winsock.h"
