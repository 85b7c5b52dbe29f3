#include "markup/modXMLParser.h"
