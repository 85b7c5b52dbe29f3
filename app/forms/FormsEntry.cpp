#include "app/forms/FormsEntry.h"
