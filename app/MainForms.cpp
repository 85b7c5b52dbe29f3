// The two main windows, side by side: every difference between the variants is here.
#include "app/MainWindow.h"

using namespace Qt::Literals::StringLiterals;

// Built once on first call and returned by reference; MainWindow keeps that reference as m_desc,
// so it must outlive every window. Captions carry their accelerator as '&', so no separate key is
// given; button tops step by 600 from 600 to 2400.
const MainFormDesc& frmMainDesc() {
    static const MainFormDesc desc{
        .formName = "frmMain",
        .variant = Variant::Ansi,
        .caption = u"V8urer"_s,
        .client = {2895, 3060},
        .lbVer = {240, 240, 2415, 255},
        .versionSuffix = QString(),
        .cmDetectPak = {"cmDetectPak",
                        u"&1.检测损坏的PAK/T8N文件"_s,
                        QChar(),
                        {240, 600, 2415, 495}},
        .cmUpdate = {"cmUpdate", u"&2.检测T8Vedud单机更新"_s, QChar(), {240, 1200, 2415, 495}},
        .cmUpgrade = {"cmUpgrade",
                      u"&3.升级数据文件(2010-1-10)"_s,
                      QChar(),
                      {240, 1800, 2415, 495}},
        .cmSwitch = {"cmSwitch", u"&0.切换到 Unicode 版"_s, QChar(), {240, 2400, 2415, 495}},
        .switchTo = Variant::Unicode,
        .registersFormsControls = false,
        .warnsWhenSwitchFails = true,
    };
    return desc;
}

// The Unicode captions have no '&' and give the key as a separate character.
// registersFormsControls makes cmUpdate write the registry value first, and a failed switch back
// to ANSI shows no warning.
const MainFormDesc& fmMainDesc() {
    static const MainFormDesc desc{
        .formName = "fmMain",
        .variant = Variant::Unicode,
        .caption = u"V8urer (Unicode版)"_s,
        .client = {2865, 3060},
        .lbVer = {240, 240, 2400, 360},
        .versionSuffix = u" (Unicode)"_s,
        .cmDetectPak = {"cmDetectPak", u"1.检测损坏的PAK/T8N文件"_s, u'1', {240, 600, 2400, 480}},
        .cmUpdate = {"cmUpdate", u"2.检测T8Vedud单机更新"_s, u'2', {240, 1200, 2400, 480}},
        .cmUpgrade = {"cmUpgrade", u"3.升级数据文件(2010-1-10)"_s, u'3', {240, 1800, 2400, 480}},
        .cmSwitch = {"cmSwitch", u"0.切换到 ANSI 版"_s, u'0', {240, 2400, 2400, 480}},
        .switchTo = Variant::Ansi,
        .registersFormsControls = true,
        .warnsWhenSwitchFails = false,
    };
    return desc;
}
