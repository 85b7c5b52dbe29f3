#pragma once

#include <QString>

class CIniFile;

// What the upgrade needs of its window: questions and results, owned by the main window.
class UpgradePrompter {
public:
    virtual ~UpgradePrompter() = default;
    virtual bool ask(const QString& question) = 0;
    virtual void inform(const QString& result) = 0;
};

namespace upgrade {
QString defaultPointList();
QString defaultMusicList();
QString defaultMapList();
} // namespace upgrade

// The main window's cmUpgrade: job 1 (rhythm point items), then job 2 (song and map lists).
// Only a Yes changes anything; writes go through ini and fail silently.
void runConfigUpgrade(CIniFile& ini, UpgradePrompter& prompter);
