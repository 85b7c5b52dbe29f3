// The two check windows, side by side: every difference between the variants is here.
#include "datacheck/ui/DetectPakWindow.h"

using namespace Qt::Literals::StringLiterals;

// Built once on first call; the returned reference stays valid for the whole program, which
// DetectPakWindow needs because it keeps a reference to its descriptor. In this Ansi variant each
// button's access key comes from the "&" in its caption, so no separate key character is given.
const DetectPakFormDesc& frmDetectPakDesc() {
    static const DetectPakFormDesc desc{
        .formName = "frmDetectPak",
        .variant = Variant::Ansi,
        .caption = u"D8IDIdodi"_s,
        .client = {6735, 4830},
        .labelName = "Label2",
        .label = {120, 120, 6495, 375},
        .list = {240, 600, 6255, 3120},
        .cmDetect = {"cmDetect", u"&1.开始检测"_s, QChar(), {360, 3840, 1935, 375}},
        .cmStop = {"cmStop", u"&2.停止检测"_s, QChar(), {2400, 3840, 1935, 375}},
        .cmSave = {"cmSave", u"&3.保存结果"_s, QChar(), {4440, 3840, 1935, 375}},
        .lbStatus = {120, 4320, 6495, 375},
        .stopInitiallyEnabled = false,
    };
    return desc;
}

const DetectPakFormDesc& fmDetectPakDesc() {
    // In the Unicode variant the captions carry no "&" and the access key is given as its own
    // character, and Stop starts out enabled.
    static const DetectPakFormDesc desc{
        .formName = "fmDetectPak",
        .variant = Variant::Unicode,
        .caption = u"D8IDIdodi (Unicode版)"_s,
        .client = {6705, 4800},
        .labelName = "Label1",
        .label = {120, 120, 6480, 360},
        .list = {225, 600, 6270, 3139},
        .cmDetect = {"cmDetect", u"1.开始检测"_s, u'1', {360, 3840, 1920, 360}},
        .cmStop = {"cmStop", u"2.停止检测"_s, u'2', {2400, 3840, 1920, 360}},
        .cmSave = {"cmSave", u"3.保存结果"_s, u'3', {4440, 3840, 1920, 360}},
        .lbStatus = {120, 4320, 6480, 360},
        .stopInitiallyEnabled = true,
    };
    return desc;
}
