/*
 * Checks that checkExecutable hashes the file at the path it is given and compares the result with
 * a SHA-256 digest file. The test looks for that file first in lib/r8ired under the prefix and
 * then beside the executable. Each case builds a fresh prefix, writes the executable and whichever
 * digest files the case names, and compares the outcome with the expected DigestCheck.
 */
#include "app/modWinTrust.h"
#include "tests/support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>

namespace {

// The bytes written as the executable in every case; each matching digest below is computed over
// exactly these.
const QByteArray kExe = "\x7f"
                        "ELF the program's bytes";

// A digest file line: lowercase hex of the SHA-256, two spaces, the file name, newline.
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
    // UpperCaseHex shows that hex case does not matter; replace undoes the upper-casing of the
    // name. InstalledOneCountsFirst shows the lib/r8ired file wins over a mismatching one in bin/.
    // A file holding only "\n" counts as no digest.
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
    for (const DigestRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh prefix per row, so no digest file carries over to the next row.
        TempDir prefix;
        const QString exe = prefix.write("bin/R8Ired", kExe);
        // An empty digest in a row means the file is not written at all, which differs from the
        // "\n" row.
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
    // Only the last byte changes ("bytes" becomes "byteX"), so the size stays the same and the
    // hash alone must notice.
    changed[changed.size() - 1] = 'X';
    prefix.write("bin/R8Ired", changed);
    EXPECT_EQ(checkExecutable(exe), DigestCheck::Mismatch);
}

} // namespace
