// A game folder on a FAT disk (an image mounted through fusefat over the game folder), as a
// user meets it: the first start's answer is kept, and the upgrade lands.
#include "tests/e2e/E2eFixture.h"
#include "tests/support/SupportMountNamespace.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

TEST_F(E2eTest, OnAFatDiskTheFirstStartsAnswerIsKeptAndTheUpgradeLands) {
    const QString unusable = fuseUnusableReason();
    if (!unusable.isEmpty())
        GTEST_SKIP() << "FUSE cannot be used here, so no FAT disk can be mounted: "
                     << unusable.toStdString();
    QTemporaryDir images;
    ASSERT_TRUE(images.isValid());
    QProcess mount;
    mount.setProcessChannelMode(QProcess::MergedChannels);
    mount.start("sh", {"-c",
                       "truncate -s 32M \"$1\" && mkfs.vfat \"$1\" >/dev/null && "
                       "fusefat -o rw+ \"$1\" \"$0\" >/dev/null",
                       folder(), images.filePath("fat.img")});
    ASSERT_TRUE(mount.waitForFinished(30000) && mount.exitCode() == 0)
        << mount.readAll().toStdString();
    const auto unmount = qScopeGuard([&] {
        stopApp();
        QProcess::execute("umount", {"-l", folder()});
    });
    ASSERT_TRUE(isOnFuse(folder()));

    // First start: the question, answered No; the answer is stored.
    start();
    answerBox(QStringLiteral("n"));
    ASSERT_FALSE(expectWindow(ansiVariant().mainWindow).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return read("kaplet.cfg") == variantConfig(false); }, 10000))
        << decodeIni(read("kaplet.cfg")).toStdString();
    stopApp();

    // The next start asks nothing.
    start();
    ASSERT_FALSE(expectWindow(ansiVariant().mainWindow).isEmpty());
    EXPECT_TRUE(XSession::instance().windows(kBoxName).isEmpty()) << "the question came back";

    // The upgrade writes both jobs.
    press(ansiVariant().mainWindow, QStringLiteral("alt+3"));
    answerBox(QStringLiteral("y"));
    answerBox(QStringLiteral("Return"));
    answerBox(QStringLiteral("y"));
    answerBox(QStringLiteral("Return"));
    EXPECT_TRUE(app().waitNoWindow(kBoxName));
    const QString text = decodeIni(read("kaplet.cfg"));
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(iniValue(text, QStringLiteral("ITEM"), QStringLiteral("POINT")).has_value());
    EXPECT_EQ(iniValue(text, QStringLiteral("CONFIG"), QStringLiteral("MAP")),
              QStringLiteral("1-99"));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"kaplet.cfg"});
}
