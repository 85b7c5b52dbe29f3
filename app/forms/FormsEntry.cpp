#include "app/forms/FormsEntry.h"

#include "app/MainWindow.h"
#include "datacheck/ui/DetectPakWindow.h"
#include "update/ui/UpdateWindow.h"

#include <cstring>

namespace {

// The Unicode variant: captions end in " (Unicode版)", buttons name their accelerator, and
// the controls use 宋体 9 pt.
const MainFormDesc kFmMain{
    Variant::Unicode,
    QStringLiteral("V8urer (Unicode版)"),
    2865,
    3060,
    QStringLiteral(" (Unicode)"),
    {240, 240, 2400, 360},
    {
        {"cmDetectPak",
         QStringLiteral("1.检测损坏的PAK/T8N文件"),
         QLatin1Char('1'),
         {240, 600, 2400, 480}},
        {"cmUpdate",
         QStringLiteral("2.检测T8Vedud单机更新"),
         QLatin1Char('2'),
         {240, 1200, 2400, 480}},
        {"cmUpgrade",
         QStringLiteral("3.升级数据文件(2010-1-10)"),
         QLatin1Char('3'),
         {240, 1800, 2400, 480}},
        {"cmSwitch", QStringLiteral("0.切换到 ANSI 版"), QLatin1Char('0'), {240, 2400, 2400, 480}},
    },
};

const DetectPakFormDesc kFmDetectPak{
    Variant::Unicode,
    QStringLiteral("D8IDIdodi (Unicode版)"),
    6705,
    4800,
    "Label1",
    {120, 120, 6480, 360},
    {225, 600, 6270, 3139},
    {
        {"cmDetect", QStringLiteral("1.开始检测"), QLatin1Char('1'), {360, 3840, 1920, 360}},
        {"cmStop", QStringLiteral("2.停止检测"), QLatin1Char('2'), {2400, 3840, 1920, 360}},
        {"cmSave", QStringLiteral("3.保存结果"), QLatin1Char('3'), {4440, 3840, 1920, 360}},
    },
    {120, 4320, 6480, 360},
    true,
};

const UpdateFormDesc kFmUpdate{
    Variant::Unicode,
    QStringLiteral("T8Vedud单机更新检测工具 (Unicode版)"),
    4650,
    4710,
    {"cmDetect", QStringLiteral("1.请按下此按钮检测"), QLatin1Char('1'), {1080, 240, 2280, 480}},
    {120, 840, 4440, 3720},
};

} // namespace

QWidget* r8CreateForm(const char* name) {
    if (std::strcmp(name, "fmMain") == 0)
        return new MainWindow(kFmMain);
    if (std::strcmp(name, "fmDetectPak") == 0)
        return new DetectPakWindow(kFmDetectPak);
    if (std::strcmp(name, "fmUpdate") == 0)
        return new UpdateWindow(kFmUpdate);
    return nullptr;
}
