#include "platform/FormBuilder.h"
