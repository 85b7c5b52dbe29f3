#include "config/ConfigUpgrade.h"

#include "config/CIniFile.h"

namespace {

const QString kQ1 = QStringLiteral("本操作将在 kaplet.cfg 中增加默认的节奏点项，是否继续？");
const QString kQ2 = QStringLiteral("本操作将恢复默认的节奏点项，是否继续？");
const QString kS1 = QStringLiteral("转换成功，请在 [ITEM]POINT 下修改节奏点列表。");
const QString kQ3 = QStringLiteral(
    "本操作将转换 kaplet.cfg 中开放歌曲编号及地图列表格式，转换后的格式将与25版及以前的启动器"
    "不兼容，但是不转换的话将无法使用27版及以后的启动器，是否继续？");
const QString kQ4 = QStringLiteral("本操作将恢复默认的开放歌曲编号及地图列表，是否继续？");
const QString kS2 = QStringLiteral(
    "转换成功，将来请在 [CONFIG]MUSIC/MAP 下修改开放编号，原[MUSIC]/[MAP]段可以删除了。");
const QString kWriteFailed = QStringLiteral("写入 kaplet.cfg 失败，配置未更改。");

// Joins the old section's numbered keys "1", "2", … up to the first empty one, each followed
// by a comma; the default when key "1" has no value.
QString convertNumberedSection(const CIniFile& ini, const QString& section,
                               const QString& fallback) {
    QString list;
    int counter = 1;
    for (QString value = ini.GetIniKey(section, QString::number(counter)); !value.isEmpty();
         value = ini.GetIniKey(section, QString::number(counter))) {
        list += value;
        list += QLatin1Char(',');
        ++counter;
    }
    return counter == 1 ? fallback : list;
}

// A job's keys are written together, so a failure means that nothing of the job was written.
void report(const CIniFile& ini, UpgradePrompter& prompter, const QString& success) {
    if (ini.hasWriteFailed())
        prompter.warn(kWriteFailed);
    else
        prompter.inform(success);
}

} // namespace

namespace upgrade {

QString defaultPointList() {
    return QStringLiteral("_2,粉红心;_3,钻石星;_5,金花;_5_1,冷翠花;_5_2,蔚蓝花;_5_3,红花;"
                          "_6,金星;_6_1,冷翠星;_6_2,蔚蓝星;_6_3,红星");
}

QString defaultMusicList() {
    return QStringLiteral("100-3600,30000-30200,32300-33100,34000-34300,40000-40500,60000-65535");
}

QString defaultMapList() {
    return QStringLiteral("1-99");
}

} // namespace upgrade

void runConfigUpgrade(CIniFile& ini, UpgradePrompter& prompter) {
    const QString item = QStringLiteral("ITEM");
    const QString config = QStringLiteral("CONFIG");
    const QString music = QStringLiteral("MUSIC");
    const QString map = QStringLiteral("MAP");

    // Job 1: rhythm point items.
    bool hasPoints = !ini.GetIniKey(item, QStringLiteral("POINT")).isEmpty();
    if (prompter.ask(hasPoints ? kQ2 : kQ1)) {
        ini.clearWriteFailure();
        ini.WriteIniKey(item, QStringLiteral("POINT"), upgrade::defaultPointList());
        report(ini, prompter, kS1);
    }

    // Job 2: convert the old numbered sections when CONFIG holds neither list, else restore.
    QString current = ini.GetIniKey(config, music);
    if (current.isEmpty())
        current = ini.GetIniKey(config, map);
    bool convert = current.isEmpty();
    if (!prompter.ask(convert ? kQ3 : kQ4))
        return;
    ini.clearWriteFailure();
    // Both lists in one write: a half-done conversion would leave MUSIC filled, and a retry
    // would then offer only the defaults, never converting the old MAP list.
    const QString songs = convert ? convertNumberedSection(ini, music, upgrade::defaultMusicList())
                                  : upgrade::defaultMusicList();
    const QString maps = convert ? convertNumberedSection(ini, map, upgrade::defaultMapList())
                                 : upgrade::defaultMapList();
    ini.WriteIniKeys({{config, music, songs}, {config, map, maps}});
    report(ini, prompter, kS2);
}
