/*
 * Tests how writeProfileString replaces a profile: it writes the whole new file to a temporary
 * file in the target's own folder and renames that over the old one. It follows symbolic links to
 * their target, and it falls back to writing in place when the folder forbids new files. The
 * IniProfileTest hooks can stop a write just before the rename or forbid temporary files.
 * SeamGuard resets both hooks when a test ends.
 */
#include "platform/IniProfile.h"

#include "tests/ini/IniText.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Resets the engine's test seams whatever the test does.
struct SeamGuard {
    // A destructor, so the hooks are reset even when an ASSERT leaves the test early.
    ~SeamGuard() {
        IniProfileTest::setBeforeRenameHook({});
        IniProfileTest::setTempFilesForbidden(false);
    }
};

QStringList entriesOf(const QString& folder) {
    // Hidden and system entries are listed too, so a leftover temporary file is counted.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

TEST(ProfileAtomicWrite, CrashBeforeRenameLeavesTheOldFile) {
    SeamGuard guard;
    TempDir dir;
    const QByteArray original = "[S]\r\nk=old\r\n";
    const QString path = dir.write("kaplet.cfg", original);
    QByteArray seen;
    QString tempFolder;
    // Returning false stands for a crash before the rename: the new contents are written, but the
    // rename never happens.
    IniProfileTest::setBeforeRenameHook([&](const QString& temp) {
        QFile f(temp);
        if (f.open(QIODevice::ReadOnly))
            seen = f.readAll();
        tempFolder = QFileInfo(temp).absolutePath();
        return false;
    });
    EXPECT_FALSE(writeProfileString(path, "S", "k", "new"));
    EXPECT_EQ(seen, "[S]\r\nk=new\r\n"); // the whole new file was ready beside the old one
    EXPECT_EQ(tempFolder, QFileInfo(path).absolutePath());
    EXPECT_EQ(dir.read("kaplet.cfg"), original);
    // The temporary file is removed as well; only the original remains.
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"kaplet.cfg"});
}

TEST(ProfileAtomicWrite, ReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const QString path = dir.write("t.ini", "[S]\r\nk=1\r\n");
    // An unusual mode of 0604, so a replacement file created with default permissions would show.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    const ino_t oldInode = statOf(path).st_ino;
    ASSERT_TRUE(writeProfileString(path, "S", "k", "2"));
    const struct stat st = statOf(path);
    // A new inode shows that the file was replaced through a rename, not rewritten in place.
    EXPECT_NE(st.st_ino, oldInode);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(dir.read("t.ini"), "[S]\r\nk=2\r\n");
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"t.ini"});
}

TEST(ProfileAtomicWrite, WritesThroughASymbolicLinkToItsTarget) {
    TempDir dir;
    const QString target = dir.write("real/kaplet.cfg", "[S]\r\nk=1\r\n");
    QDir().mkpath(dir.file("game"));
    const QString link = dir.file("game/kaplet.cfg");
    // The relative target is resolved from the link's own folder, so it points at real/kaplet.cfg.
    ASSERT_TRUE(QFile::link("../real/kaplet.cfg", link));
    ASSERT_TRUE(writeProfileString(link, "S", "k", "2"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(dir.read("real/kaplet.cfg"), "[S]\r\nk=2\r\n");
    // Neither folder keeps a temporary file, and the link is still a link rather than a plain
    // file.
    EXPECT_EQ(entriesOf(dir.file("game")), QStringList{"kaplet.cfg"});
    EXPECT_EQ(entriesOf(dir.file("real")), QStringList{"kaplet.cfg"});
    EXPECT_EQ(getProfileString(link, "S", "k"), "2");
    EXPECT_EQ(getProfileString(target, "S", "k"), "2");
}

TEST(ProfileAtomicWrite, DanglingLinkCreatesItsTarget) {
    TempDir dir;
    QDir().mkpath(dir.file("real"));
    ASSERT_TRUE(QFile::link("real/kaplet.cfg", dir.file("kaplet.cfg")));
    ASSERT_TRUE(writeProfileString(dir.file("kaplet.cfg"), "S", "k", "v"));
    EXPECT_TRUE(QFileInfo(dir.file("kaplet.cfg")).isSymLink());
    EXPECT_EQ(dir.read("real/kaplet.cfg"), "[S]\r\nk=v\r\n");
}

// Without a temporary file the same inode is reused, and a shorter value shows that the file was
// truncated.
TEST(ProfileAtomicWrite, WritesInPlaceWhereTheFolderForbidsNewFiles) {
    SeamGuard guard;
    TempDir dir;
    const QString path = dir.write("t.ini", "[S]\r\nk=a long old value\r\n");
    const ino_t inode = statOf(path).st_ino;
    IniProfileTest::setTempFilesForbidden(true);
    ASSERT_TRUE(writeProfileString(path, "S", "k", "new"));
    EXPECT_EQ(statOf(path).st_ino, inode);
    EXPECT_EQ(dir.read("t.ini"), "[S]\r\nk=new\r\n");
    // No file to write in place: nothing can be created.
    EXPECT_FALSE(writeProfileString(dir.file("other.ini"), "S", "k", "v"));
    EXPECT_FALSE(QFile::exists(dir.file("other.ini")));
}

} // namespace
