/*
 * Exercises checkExecutable, which compares the SHA-256 of an executable with a digest file in
 * sha256sum's line format and answers NoDigest, Match or Mismatch. Tests lay out a small
 * executable and digest files in a temporary prefix. They check the two places a digest may lie
 * and which one wins, that one changed byte breaks the match, and that a folder named in non-UTF-8
 * bytes works through pathFromNative and nativePath.
 */
#include "app/modWinTrust.h"
#include "platform/FileNames.h"
#include "tests/support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The literal is split after the escape because "\x7fE" would be read as one longer hex escape;
// only the bytes matter for the digest.
const QByteArray kExe = "\x7f"
                        "ELF the program's bytes";

// Builds a line as sha256sum writes it: lower-case hex digest, two spaces, the file name, a
// newline. The InstalledUpperCaseHex row checks that upper-case hex is accepted too.
QByteArray digestLine(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  R8Ired\n";
}

// Installed, the executable is <prefix>/bin/R8Ired and the digest lies with the private
// libraries in <prefix>/lib/r8ired; in the build tree both share bin/.
struct DigestRow {
    const char* name;
    QByteArray installedDigest; // empty: no such file
    QByteArray besideDigest;
    DigestCheck expected;
};

TEST(SelfCheck, FindsTheDigestBesideThePrivateLibraries) {
    const QByteArray other = digestLine("another build");
    const DigestRow rows[] = {
        {"NoDigestAnywhere", "", "", DigestCheck::NoDigest},
        {"Installed", digestLine(kExe), "", DigestCheck::Match},
        {"InstalledUpperCaseHex", digestLine(kExe).toUpper().replace("R8IRED", "R8Ired"), "",
         DigestCheck::Match},
        {"InstalledForAnotherBuild", other, "", DigestCheck::Mismatch},
        {"BuildTree", "", digestLine(kExe), DigestCheck::Match},
        {"BuildTreeForAnotherBuild", "", other, DigestCheck::Mismatch},
        {"InstalledOneCountsFirst", digestLine(kExe), other, DigestCheck::Match},
        {"EmptyDigestFile", "\n", "", DigestCheck::NoDigest},
    };
    // Each row gets a fresh prefix so digest files from an earlier row cannot leak. An empty
    // digest means the file is not written at all, so EmptyDigestFile uses a lone newline to get a
    // file that exists but holds no digest.
    for (const DigestRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir prefix;
        const QString exe = prefix.write("bin/R8Ired", kExe);
        if (!row.installedDigest.isEmpty())
            prefix.write("lib/r8ired/R8Ired.sha256", row.installedDigest);
        if (!row.besideDigest.isEmpty())
            prefix.write("bin/R8Ired.sha256", row.besideDigest);
        EXPECT_EQ(checkExecutable(exe), row.expected);
    }
}

TEST(SelfCheck, AChangedExecutableNoLongerMatches) {
    TempDir prefix;
    const QString exe = prefix.write("bin/R8Ired", kExe);
    prefix.write("lib/r8ired/R8Ired.sha256", digestLine(kExe));
    ASSERT_EQ(checkExecutable(exe), DigestCheck::Match);
    QByteArray changed = kExe;
    // Changing the last byte keeps the size the same, so only the digest can tell the two files
    // apart.
    changed[changed.size() - 1] = 'X';
    prefix.write("bin/R8Ired", changed);
    EXPECT_EQ(checkExecutable(exe), DigestCheck::Mismatch);
}

// Writes through POSIX calls with the path as raw bytes, since a name that is not valid UTF-8
// cannot pass through a QString. A short write or a failed close both give false.
bool writeBytes(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

// The program copied into a folder whose name is GBK bytes (游戏), as unpacked from an archive
// made on Chinese Windows: the digest beside it is found and the executable read by their
// bytes.
TEST(SelfCheck, FindsAndChecksTheDigestInAFolderNamedInGbk) {
    TempDir prefix;
    const QByteArray folder = QFile::encodeName(prefix.path()) + "/\xD3\xCE\xCF\xB7";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_TRUE(writeBytes(folder + "/R8Ired", kExe));
    const QString exe = pathFromNative(folder + "/R8Ired");
    EXPECT_EQ(checkExecutable(exe), DigestCheck::NoDigest);

    ASSERT_TRUE(writeBytes(folder + "/R8Ired.sha256", digestLine(kExe)));
    // digestFileFor must give the digest path beside the executable. Turned back into native form
    // it must equal the original bytes, so the round trip loses nothing.
    EXPECT_EQ(nativePath(digestFileFor(exe)), folder + "/R8Ired.sha256");
    EXPECT_EQ(checkExecutable(exe), DigestCheck::Match);

    ASSERT_TRUE(writeBytes(folder + "/R8Ired.sha256", digestLine("another build")));
    EXPECT_EQ(checkExecutable(exe), DigestCheck::Mismatch);
}

} // namespace
