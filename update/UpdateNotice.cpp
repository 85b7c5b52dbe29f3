#include "update/UpdateNotice.h"
