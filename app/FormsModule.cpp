#include "app/FormsModule.h"
