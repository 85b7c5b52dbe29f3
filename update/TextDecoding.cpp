#include "update/TextDecoding.h"
