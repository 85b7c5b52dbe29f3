// The two update windows, side by side: every difference between the variants is here.
#include "update/ui/UpdateWindow.h"

using namespace Qt::Literals::StringLiterals;

// The description is built on the first call and lives until the program ends, which UpdateWindow
// needs because it keeps only a reference to it.
const UpdateFormDesc& frmUpdateDesc() {
    static const UpdateFormDesc desc{
        .formName = "frmUpdate",
        .variant = Variant::Ansi,
        .caption = u"T8Vedud单机更新检测工具"_s,
        .client = {4680, 4740},
        .cmDetect = {"cmDetect", u"&1.请按下此按钮检测"_s, QChar(), {1080, 240, 2415, 495}},
        .txInfo = {120, 840, 4455, 3735},
    };
    return desc;
}

// Unlike the Ansi form, the access key comes as a separate character rather than from an ampersand
// in the label.
const UpdateFormDesc& fmUpdateDesc() {
    static const UpdateFormDesc desc{
        .formName = "fmUpdate",
        .variant = Variant::Unicode,
        .caption = u"T8Vedud单机更新检测工具 (Unicode版)"_s,
        .client = {4650, 4710},
        .cmDetect = {"cmDetect", u"1.请按下此按钮检测"_s, u'1', {1080, 240, 2280, 480}},
        .txInfo = {120, 840, 4440, 3720},
    };
    return desc;
}
