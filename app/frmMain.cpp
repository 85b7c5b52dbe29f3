/*
 * Builds the ANSI main window's description as a function-local static on the first call and
 * returns the same object by reference on every call after it, so references held by windows stay
 * valid.
 */
#include "app/MainWindow.h"

const MainFormDesc& frmMainDesc() {
    static const MainFormDesc desc{
        Variant::Ansi,
        QStringLiteral("V8urer"),
        2895,
        3060,
        QString(),
        {240, 240, 2415, 255},
        {
            {"cmDetectPak",
             QStringLiteral("&1.检测损坏的PAK/T8N文件"),
             QChar(),
             {240, 600, 2415, 495}},
            {"cmUpdate", QStringLiteral("&2.检测T8Vedud单机更新"), QChar(), {240, 1200, 2415, 495}},
            {"cmUpgrade",
             QStringLiteral("&3.升级数据文件(2010-1-10)"),
             QChar(),
             {240, 1800, 2415, 495}},
            {"cmSwitch", QStringLiteral("&0.切换到 Unicode 版"), QChar(), {240, 2400, 2415, 495}},
        },
    };
    return desc;
}
