#include "update/ui/UpdateWindow.h"
