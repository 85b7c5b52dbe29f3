/*
 * Function-local statics give one configuration object and one flag, each made at first use.
 */
#include "app/ProgramState.h"

#include "config/CIniFile.h"

CIniFile& processIniFile() {
    static CIniFile ini;
    return ini;
}

bool& bUnicode() {
    static bool flag = false;
    return flag;
}
