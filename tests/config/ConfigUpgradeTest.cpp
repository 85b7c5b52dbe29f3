/*
 * Tests runConfigUpgrade on a kaplet.cfg, with a prompter that answers Yes to every question. The
 * upgrade runs two jobs: first the [ITEM]POINT list, then the [CONFIG]MUSIC/MAP lists. Each job
 * must report success with inform, or failure with warn and leave the file unchanged. Failures
 * come from three sources: a rename hook that refuses chosen replacements, file modes, or a
 * private mount namespace. When mountedFolder yields a folder, the test is already running inside
 * a read-only or small tmpfs mount and checks the result there. Otherwise it reruns itself inside
 * such a mount and only checks that the rerun passed.
 */
#include "config/ConfigUpgrade.h"
#include "config/CIniFile.h"

#include "platform/CodePage.h"
#include "platform/ini/IniProfile.h"
#include "platform/ini/IniProfileCache.h"
#include "tests/support/SupportMountNamespace.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The failure message both jobs give; kFailed is this text with the "warn:" prefix that
// YesPrompter adds.
const QString kWriteFailed = QStringLiteral("写入 kaplet.cfg 失败，配置未更改。");

// Answers Yes to every question and keeps every prompt as "ask:", "inform:" or "warn:" + text.
class YesPrompter : public UpgradePrompter {
public:
    // Returning true lets every job go ahead, so the outcomes depend only on whether its write
    // succeeds.
    bool ask(const QString& question) override {
        prompts << "ask:" + question;
        return true;
    }
    void inform(const QString& result) override { prompts << "inform:" + result; }
    void warn(const QString& failure) override { prompts << "warn:" + failure; }

    // The prompts with the questions left out: what the jobs reported.
    QStringList outcomes() const {
        QStringList shown;
        for (const QString& p : prompts)
            if (!p.startsWith("ask:"))
                shown << p;
        return shown;
    }

    QStringList prompts;
};

// The inform text of the first job, which writes [ITEM]POINT.
const QString kPointsDone =
    "inform:" + QStringLiteral("转换成功，请在 [ITEM]POINT 下修改节奏点列表。");
// The inform text of the second job, which writes [CONFIG]MUSIC and MAP.
const QString kListsDone =
    "inform:" +
    QStringLiteral(
        "转换成功，将来请在 [CONFIG]MUSIC/MAP 下修改开放编号，原[MUSIC]/[MAP]段可以删除了。");
const QString kFailed = "warn:" + kWriteFailed;

// There is no [ITEM]POINT, no [CONFIG] and no [MAP], so both jobs have something to write. The
// entries 1=100-200 and 2=300 become MUSIC "100-200,300,", with a comma after each entry. The
// missing [MAP] gives MAP "1-99".
const QByteArray kOldConfig = "[MUSIC]\r\n1=100-200\r\n2=300\r\n";

// Fills the rest of the folder's file system with one file, so the next new block fails.
void fillUp(const QString& folder) {
    QFile filler(folder + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // The loop stops at the first short write or failed flush, which is when the file system is
    // full. The blocks already written stay in place.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
}

} // namespace

TEST(ConfigUpgrade, AFailedWriteWarnsInsteadOfReportingSuccess) {
    const struct {
        const char* name;
        QByteArray config;
        // This count is compared with the calls to the before-rename hook, not with the jobs' own
        // writes.
        int failingWrite; // 1-based count of replacements refused, 0 for none
        QStringList outcomes;
        QString music; // "CONFIG"/"MUSIC" afterwards
        QString map;
    } rows[] = {
        {"every write lands", kOldConfig, 0, {kPointsDone, kListsDone}, "100-200,300,", "1-99"},
        // Both lists go in one replacement: refused, neither is written, as the box says.
        {"the lists' write refused", kOldConfig, 2, {kPointsDone, kFailed}, "", ""},
        {"first job refused, second lands",
         kOldConfig,
         1,
         {kFailed, kListsDone},
         "100-200,300,",
         "1-99"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.write("kaplet.cfg", row.config);
        CIniFile ini;
        ini.setIniFileName(dir.file("kaplet.cfg"));
        int replacements = 0;
        // The hook runs before each replacement is renamed over kaplet.cfg; returning false
        // refuses that one. With failingWrite 2, call 1 gives 1 != 2 (allowed) and call 2 gives
        // false. With 0, no count ever matches.
        IniProfileTest::setBeforeRenameHook(
            [&](const QString&) { return ++replacements != row.failingWrite; });
        YesPrompter prompter;
        runConfigUpgrade(ini, prompter);
        // Clearing the hook keeps it from refusing writes in later rows and tests.
        IniProfileTest::setBeforeRenameHook({});
        EXPECT_EQ(prompter.outcomes(), row.outcomes);
        // Even when the first job's replacement is refused, the second job still makes its own
        // attempt.
        EXPECT_EQ(replacements, 2) << "one replacement of the file per job";
        EXPECT_EQ(ini.GetIniKey("CONFIG", "MUSIC"), row.music);
        EXPECT_EQ(ini.GetIniKey("CONFIG", "MAP"), row.map);
    }
}

// The disk has room for the file with the song list but not with both lists: one write after
// the other would leave the song list written and the box saying nothing was changed.
TEST(ConfigUpgrade, ListsThatDoNotFitTogetherAreNeitherWritten) {
    constexpr qint64 kPage = 4096; // the small tmpfs counts whole pages
    // Digits take one byte each in kCpAnsi, so these counts are also byte counts.
    const QString songs = QString(1400, u'7');
    const QString maps = QString(1000, u'8');
    const QByteArray config =
        textToBytes("[ITEM]\r\nPOINT=" + upgrade::defaultPointList() + "\r\n[MUSIC]\r\n1=" + songs +
                        "\r\n[MAP]\r\n1=" + maps + "\r\n",
                    kCpAnsi);
    if (const auto mounted = mountedFolder()) {
        const QString path = *mounted + "/kaplet.cfg";
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(config), config.size());
        }
        // Full, then exactly one page free again.
        fillUp(*mounted);
        QFile filler(*mounted + "/filler");
        // The config file already holds its own pages, so the new file written before the rename
        // must fit in this one freed page.
        ASSERT_TRUE(filler.resize(filler.size() - kPage));
        // sizeof counts the literal's terminating NUL, hence the -1. "[CONFIG]\r\nMUSIC=,\r\n" is
        // 19 bytes, so withSongs is config + 1419 and withBoth adds 7 + 1000, giving config +
        // 2426.
        const qint64 withSongs =
            config.size() + qint64(sizeof "[CONFIG]\r\nMUSIC=,\r\n") - 1 + songs.size();
        const qint64 withBoth = withSongs + qint64(sizeof "MAP=,\r\n") - 1 + maps.size();
        ASSERT_TRUE(config.size() <= kPage && withSongs <= kPage && withBoth > kPage)
            << "the fixture no longer brackets a page: " << withSongs << " " << withBoth;
        CIniFile ini;
        ini.setIniFileName(path);
        YesPrompter prompter;
        runConfigUpgrade(ini, prompter); // job 1 writes the value already there: no write
        EXPECT_EQ(prompter.outcomes(), QStringList({kPointsDone, kFailed}));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == config) << "the file changed";
        return;
    }
    TempDir dir;
    QString output;
    // In the rerun, mountedFolder yields the small tmpfs, and the branch above does the work.
    if (!rerunInMountNamespace(dir.path(), kMountSmallTmpfs, QProcessEnvironment(), &output))
        GTEST_SKIP() << "no private mount namespace here: " << output.toStdString();
    EXPECT_TRUE(rerunPassed(output)) << output.toStdString();
}

// Root, too, leaves a kaplet.cfg with no write bit as it is, and says so.
TEST(ConfigUpgrade, AFileWithNoWriteBitIsRefusedToEveryoneAndTheBoxSaysSo) {
    const struct {
        const char* name;
        // The permission bits set with chmod before the upgrade runs.
        mode_t mode;
        bool written;
    } rows[] = {
        {"no write bit", 0444, false},
        {"only its owner may write it", 0644, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const QString path = dir.write("kaplet.cfg", kOldConfig);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), row.mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        CIniFile ini;
        ini.setIniFileName(path);
        YesPrompter prompter;
        runConfigUpgrade(ini, prompter);
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
        if (row.written) {
            EXPECT_EQ(prompter.outcomes(), QStringList({kPointsDone, kListsDone}));
            EXPECT_EQ(ini.GetIniKey("CONFIG", "MUSIC"), "100-200,300,");
        } else {
            // Both jobs are refused, so both warn.
            EXPECT_EQ(prompter.outcomes(), QStringList({kFailed, kFailed}));
            EXPECT_EQ(dir.read("kaplet.cfg"), kOldConfig);
            // The same inode and modification time show that no replacement was renamed over the
            // file and that it was not rewritten in place.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
        // A replaced file keeps the old mode; a refused file keeps it trivially.
        EXPECT_EQ(after.st_mode & 07777, row.mode);
    }
}

TEST(ConfigUpgrade, AFileTooLargeToHandleWarnsForBothJobsAndStaysAsItWas) {
    TempDir dir;
    QByteArray big = kOldConfig;
    // The appended bytes alone reach kMaxProfileFileSize, so the file goes past the limit by the
    // length of kOldConfig.
    big.append(QByteArray(iniprofile::kMaxProfileFileSize, ';'));
    dir.write("kaplet.cfg", big);
    CIniFile ini;
    ini.setIniFileName(dir.file("kaplet.cfg"));
    YesPrompter prompter;
    runConfigUpgrade(ini, prompter);
    EXPECT_EQ(prompter.outcomes(), QStringList({kFailed, kFailed}));
    EXPECT_TRUE(dir.read("kaplet.cfg") == big);
}

TEST(ConfigUpgrade, UnwritableFolderWarnsForBothJobsAndLeavesTheFile) {
    if (const auto mounted = mountedFolder()) {
        const QString path = *mounted + "/kaplet.cfg";
        // Only the full-disk row sets R8_FILL_UP. The read-only row reads the kaplet.cfg the outer
        // run wrote into dir before mounting.
        if (qEnvironmentVariableIsSet("R8_FILL_UP")) { // a fresh tmpfs: make the file, then fill
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(kOldConfig), kOldConfig.size());
            file.close();
            fillUp(*mounted);
        }
        CIniFile ini;
        ini.setIniFileName(path);
        YesPrompter prompter;
        runConfigUpgrade(ini, prompter);
        EXPECT_EQ(prompter.outcomes(), QStringList({kFailed, kFailed}));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), kOldConfig);
        return;
    }
    const struct {
        const char* name;
        const char* mount;
        bool fillUp;
    } rows[] = {
        {"read-only mount", kMountReadOnly, false},
        {"full disk", kMountSmallTmpfs, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.write("kaplet.cfg", kOldConfig);
        QProcessEnvironment extra;
        if (row.fillUp)
            extra.insert("R8_FILL_UP", "1");
        QString output;
        if (!rerunInMountNamespace(dir.path(), row.mount, extra, &output))
            GTEST_SKIP() << "no private mount namespace here: " << output.toStdString();
        EXPECT_TRUE(rerunPassed(output)) << output.toStdString();
    }
}
