// Game folders on Windows disks: FAT, NTFS and exFAT images mounted through FUSE, where the
// file system keeps no Unix modes or owners and refuses (or ignores) a change of them.
#include "config/CIniFile.h"
#include "config/ConfigUpgrade.h"
#include "datacheck/CheckReport.h"
#include "platform/FileServices.h"

#include "tests/platform/IniText.h"
#include "tests/support/SupportMountNamespace.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

class YesPrompter : public UpgradePrompter {
public:
    bool ask(const QString&) override { return true; }
    void inform(const QString& result) override { shown << "inform:" + result; }
    void warn(const QString& failure) override { shown << "warn:" + failure; }
    QStringList shown;
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What a user does in a game folder on that disk; runs inside the mount.
void useTheGameFolders(const QString& disk) {
    // First start in a new game folder: kaplet.cfg is created, and the variant answer is kept,
    // so the start-up question is not asked again.
    const QString fresh = disk + "/new game";
    ASSERT_TRUE(QDir().mkpath(fresh));
    {
        CIniFile ini;
        ini.setIniFileName(launcherConfigPath(fresh + '/'));
        EXPECT_EQ(ini.GetIniKey("INFO", "UNICODE"), "");
        ini.WriteIniKey("INFO", "UNICODE", "1");
        EXPECT_FALSE(ini.hasWriteFailed());
    }
    CIniFile again;
    again.setIniFileName(launcherConfigPath(fresh + '/'));
    EXPECT_EQ(again.GetIniKey("INFO", "UNICODE"), "1");
    EXPECT_EQ(readFile(fresh + "/kaplet.cfg"),
              iniBytes(IniEncoding::Utf16LE, "[INFO]\r\nUNICODE=1\r\n"));
    EXPECT_EQ(entriesOf(fresh), QStringList{"kaplet.cfg"});

    // The upgrade of an old configuration: both jobs land, whole, and nothing is left beside.
    const QString old = disk + "/old game";
    ASSERT_TRUE(QDir().mkpath(old));
    const QString oldConfig = "[MUSIC]\r\n1=100-200\r\n2=300\r\n[MAP]\r\n1=5\r\n";
    {
        QFile file(old + "/kaplet.cfg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(iniBytes(IniEncoding::Ansi, oldConfig));
    }
    CIniFile ini;
    ini.setIniFileName(launcherConfigPath(old + '/'));
    YesPrompter prompter;
    runConfigUpgrade(ini, prompter);
    EXPECT_EQ(
        prompter.shown,
        QStringList({"inform:" + QStringLiteral("转换成功，请在 [ITEM]POINT 下修改节奏点列表。"),
                     "inform:" + QStringLiteral("转换成功，将来请在 [CONFIG]MUSIC/MAP "
                                                "下修改开放编号，原[MUSIC]/[MAP]段可以删除了。")}));
    EXPECT_EQ(readFile(old + "/kaplet.cfg"),
              iniBytes(IniEncoding::Ansi, oldConfig +
                                              "[ITEM]\r\nPOINT=" + upgrade::defaultPointList() +
                                              "\r\n[CONFIG]\r\nMUSIC=100-200,300,\r\nMAP=5,\r\n"));
    EXPECT_EQ(entriesOf(old), QStringList{"kaplet.cfg"});

    // A saved report.
    const ReportResult report =
        writeCheckReport(old, {"a.pak (文件已损坏)"}, false, [] { return 0.5f; });
    EXPECT_TRUE(report.ok) << report.error.toStdString();
    EXPECT_EQ(readFile(old + "/result0.5.txt"),
              iniBytes(IniEncoding::Utf16LE,
                       QStringLiteral("检测到的损坏的PAK文件列表:\r\na.pak (文件已损坏)\r\n")));

    // The per-user store written there too (a home folder on such a disk), replaced whole.
    const QString userFile = disk + "/home/R8Ired/registry.json";
    EXPECT_TRUE(replaceUserFile(userFile, "first"));
    EXPECT_TRUE(replaceUserFile(userFile, "second"));
    EXPECT_EQ(readFile(userFile), "second");
    EXPECT_EQ(entriesOf(disk + "/home/R8Ired"), QStringList{"registry.json"});
}

} // namespace

TEST(WindowsDisks, ConfigurationAndReportsAreWrittenOnFatNtfsAndExfat) {
    if (const auto mounted = mountedFolder()) {
        ASSERT_TRUE(isOnFuse(*mounted)) << "the image is not mounted";
        useTheGameFolders(*mounted);
        return;
    }
    const QString unusable = fuseUnusableReason();
    if (!unusable.isEmpty())
        GTEST_SKIP() << "FUSE cannot be used here, so no Windows disk can be mounted: "
                     << unusable.toStdString();
    const struct {
        const char* name;
        const char* mount;
    } rows[] = {
        {"FAT through fusefat", kMountFat},
        {"NTFS through ntfs-3g", kMountNtfs},
        {"exFAT through exfat-fuse", kMountExfat},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.file("disk")));
        QString output;
        const bool mounted =
            rerunInMountNamespace(dir.file("disk"), row.mount, QProcessEnvironment(), &output);
        EXPECT_TRUE(mounted && rerunPassed(output)) << output.toStdString();
    }
}
