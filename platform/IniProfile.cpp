#include "platform/IniProfile.h"
