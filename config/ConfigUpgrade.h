#pragma once

#include <QString>

class CIniFile;

// What the upgrade needs of its window: questions, results and failures, owned by the main
// window.
class UpgradePrompter {
public:
    virtual ~UpgradePrompter() = default;
    virtual bool ask(const QString& question) = 0;
    virtual void inform(const QString& result) = 0;
    virtual void warn(const QString& failure) = 0;
};

namespace upgrade {
QString defaultPointList();
QString defaultMusicList();
QString defaultMapList();
} // namespace upgrade

// The main window's cmUpgrade: job 1 (rhythm point items), then job 2 (song and map lists).
// Only a Yes changes anything. Each job writes its keys in one replacement of the file; a job
// whose write failed changed nothing and warns "写入 kaplet.cfg 失败，配置未更改。" instead of
// its success message.
void runConfigUpgrade(CIniFile& ini, UpgradePrompter& prompter);
