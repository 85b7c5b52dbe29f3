// The program copied, with its libraries and digest, into a folder whose name is GBK bytes
// (a game folder unpacked from an archive made on Chinese Windows, the program beside the
// launcher). It reads its own files there as it does in the build tree: the version, the
// forms module of the Unicode windows and the digest of the integrity check.
#include "tests/e2e/E2eFixture.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 游戏 as code page 936 writes it: not UTF-8.
const QByteArray kGbkFolder("\xD3\xCE\xCF\xB7", 4);

bool copyByBytes(const QString& from, const QByteArray& to, mode_t mode) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

class ProgramInGbkFolder : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_base.isValid());
        const QByteArray folder = QFile::encodeName(m_base.path()) + '/' + kGbkFolder;
        m_gbkFolder = folder;
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        for (const char* name :
             {"R8Ired", "libR8IredCore.so", "libR8IredForms.so", "R8Ired.sha256"})
            ASSERT_TRUE(copyByBytes(binDir() + u'/' + QLatin1String(name), folder + '/' + name,
                                    QByteArrayView(name) == "R8Ired" ? 0755 : 0644))
                << name;
        // Started through a plain name, as the test's process library cannot pass GBK bytes on;
        // the kernel still shows the program its real path.
        ASSERT_EQ(::symlink(folder.constData(), QFile::encodeName(link()).constData()), 0);
    }

    // QTemporaryDir cannot name the GBK folder's files: they go by their bytes first.
    void TearDown() override {
        stopApp();
        if (m_gbkFolder.isEmpty())
            return;
        for (const char* name :
             {"R8Ired", "libR8IredCore.so", "libR8IredForms.so", "R8Ired.sha256"})
            ::unlink((m_gbkFolder + '/' + name).constData());
        ::rmdir(m_gbkFolder.constData());
        E2eTest::TearDown();
    }

    QString link() const { return m_base.filePath(QStringLiteral("program")); }

    // The version label of the Unicode main window, as the screen shows it.
    QImage versionLabel(const QString& binDir, const QString& shotName) {
        write(QStringLiteral("kaplet.cfg"), variantConfig(true));
        start(binDir);
        const QString main = expectWindow(unicodeVariant().mainWindow);
        if (main.isEmpty())
            return {};
        EXPECT_TRUE(XSession::instance().windows(kBoxName).isEmpty());
        expectActive(unicodeVariant().mainWindow);
        const QImage shot(XSession::instance().shot(main, shotName));
        press(unicodeVariant().mainWindow, QStringLiteral("alt+F4"));
        EXPECT_TRUE(app().waitExit(10000));
        // lbVer: 240, 240, 2400, 360 twips.
        return shot.copy(240 / 15, 240 / 15, 2400 / 15, 360 / 15);
    }

    QTemporaryDir m_base;
    QByteArray m_gbkFolder;
};

} // namespace

TEST_F(ProgramInGbkFolder, VersionOptionPrintsWhatTheBuildTreePrints) {
    const ToolResult copied = runTool(link() + QStringLiteral("/R8Ired"), {"--version"});
    const ToolResult built = runTool(binDir() + QStringLiteral("/R8Ired"), {"--version"});
    ASSERT_TRUE(copied.finished && built.finished);
    EXPECT_EQ(copied.exitCode, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^R8Ired \\d+\\.\\d+\\.\\d+\\.\\d+"))
                    .match(built.out)
                    .hasMatch())
        << built.out.toStdString();
    EXPECT_EQ(copied.out.toStdString(), built.out.toStdString());
}

// The forms module loads (the Unicode main window opens, no error report) and the version
// label reads as in the build tree.
TEST_F(ProgramInGbkFolder, UnicodeMainWindowOpensWithItsVersionLabel) {
    const QImage copied = versionLabel(link(), QStringLiteral("gbk-folder-main"));
    const QImage built = versionLabel(binDir(), QStringLiteral("build-tree-main"));
    ASSERT_FALSE(copied.isNull());
    ASSERT_FALSE(built.isNull());
    EXPECT_TRUE(copied == built) << "the version labels differ; see the screenshots in "
                                 << shotsFolder().toStdString();
}

// The digest beside the copy is found: one that does not match warns before the main window.
// The ANSI variant, so that the forms module plays no part.
TEST_F(ProgramInGbkFolder, IntegrityCheckReadsTheDigestBesideTheCopy) {
    const QByteArray digest = m_gbkFolder + "/R8Ired.sha256";
    ASSERT_TRUE(copyByBytes(binDir() + QStringLiteral("/R8Ired.sha256"), digest, 0644));
    const int fd = ::open(digest.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QByteArray other = QByteArray(64, '0') + "  R8Ired\n";
    ASSERT_EQ(::write(fd, other.constData(), size_t(other.size())), other.size());
    ::close(fd);

    write(QStringLiteral("kaplet.cfg"), variantConfig(false));
    start(link());
    const QString box = expectWindow(kBoxName);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(XSession::instance().windows(ansiVariant().mainWindow).isEmpty());
    XSession::instance().framedShot(box, QStringLiteral("gbk-folder-digest-mismatch"));
    answerBox(QStringLiteral("Return"));
    EXPECT_FALSE(expectWindow(ansiVariant().mainWindow).isEmpty());
    press(ansiVariant().mainWindow, QStringLiteral("alt+F4"));
    EXPECT_TRUE(app().waitExit(10000));
    EXPECT_EQ(app().exitCode(), 0);
}
