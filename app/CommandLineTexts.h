#pragma once

#include <QByteArrayView>

// The compiled Chinese translation of the command line's texts (--help, the check's messages
// and summary), built from app/translations/r8ired_zh_CN.ts into the program.
QByteArrayView chineseTranslation();
