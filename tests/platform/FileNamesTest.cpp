#include "platform/FileNames.h"
#include "platform/FileServices.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// 坏文件, 好文件 and 坏目录 as a Chinese Windows writes them (code page 936).
const QByteArray kGbkBadFile = "\xBB\xB5\xCE\xC4\xBC\xFE";
const QByteArray kGbkGoodFile = "\xBA\xC3\xCE\xC4\xBC\xFE";
const QByteArray kGbkFolder = "\xBB\xB5\xC4\xBF\xC2\xBC";

bool makeFile(const QByteArray& path, const QByteArray& bytes = "x") {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

TEST(FileNames, EveryByteSequenceComesBackUnchangedAndShowsInCodePage936WhenNotUtf8) {
    const struct {
        const char* name;
        QByteArray bytes;
        bool kept;     // holds bytes that are not UTF-8
        QString shown; // empty: not checked
    } rows[] = {
        {"ASCII", "kaplet.cfg", false, "kaplet.cfg"},
        {"UTF-8 Chinese", "坏文件.pak", false, "坏文件.pak"},
        {"GBK name", kGbkBadFile + ".pak", true, "坏文件.pak"},
        {"GBK folder, UTF-8 file", "/g/" + kGbkFolder + "/坏.pak", true, "/g/坏目录/坏.pak"},
        // U+10080 is the surrogate pair D800 DC80: its low half must not pass for a kept byte.
        {"four-byte UTF-8", "\xF0\x90\x82\x80", false, QString::fromUcs4(U"\U00010080")},
        {"overlong NUL", "a\xC0\x80", true, {}},
        {"encoded surrogate", "\xED\xA0\x80", true, {}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", true, {}},
        {"cut short at the end", "a\xE4\xBD", true, {}},
        {"lone continuation byte", "\x80x", true, {}},
        {"byte FF", "\xFF", true, {}},
        // A UTF-8 byte-order mark is part of the name, wherever it stands.
        {"byte-order mark alone", "\xEF\xBB\xBF", false, u"\uFEFF"_s},
        {"byte-order mark first", "\xEF\xBB\xBFgood.pak", false, u"\uFEFFgood.pak"_s},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF", false, u"\uFEFF\uFEFF"_s},
        {"byte-order mark after a kept byte", "\xFF\xEF\xBB\xBFx", true, {}},
        {"byte-order mark after a slash",
         "/g/\xEF\xBB\xBF"
         "a",
         false, u"/g/\uFEFFa"_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = pathFromNative(row.bytes);
        EXPECT_EQ(nativePath(path), row.bytes);
        EXPECT_EQ(hasKeptBytes(path), row.kept);
        EXPECT_EQ(isUtf8(row.bytes), !row.kept);
        // Shown straight from the bytes as through the kept path.
        EXPECT_EQ(displayName(row.bytes), displayPath(path));
        if (!row.shown.isEmpty()) {
            EXPECT_EQ(displayPath(path), row.shown);
        }
        if (!row.kept) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            EXPECT_EQ(path, utf8.decode(row.bytes));
        }
    }
}

// A folder and data files named in GBK, as unpacked from an archive made on Chinese Windows.
TEST(FileNames, GbkNamesAreListedOpenedAndResolvedByTheirOwnBytes) {
    TempDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + '/' + kGbkFolder;
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_TRUE(makeFile(folder + '/' + kGbkBadFile + ".pak", "data"));
    ASSERT_TRUE(makeFile(folder + "/好.pak")); // UTF-8: sorts after 坏 as both are shown
    ASSERT_TRUE(makeFile(folder + "/KAPLET.CFG"));
    const QString root = pathFromNative(folder) + '/';

    const auto files = listFolderFiles(root);
    ASSERT_TRUE(files);
    QStringList shown;
    for (const QString& name : *files)
        shown << displayPath(name);
    EXPECT_EQ(shown, QStringList({"KAPLET.CFG", "坏文件.pak", "好.pak"}));

    const QString gbkFile = root + files->at(1);
    EXPECT_TRUE(fileExists(gbkFile));
    EXPECT_TRUE(BinaryFile::isOrdinaryFile(gbkFile));
    BinaryFile file;
    ASSERT_TRUE(file.open(gbkFile));
    EXPECT_EQ(file.length(), 4);

    // Names compare as shown: a name typed in UTF-8 finds the GBK entry, in any letter case.
    EXPECT_EQ(resolvePath(root + "kaplet.cfg"), root + "KAPLET.CFG");
    EXPECT_EQ(resolvePath(root + "坏文件.PAK"), gbkFile);
    EXPECT_EQ(resolvePath(pathFromNative(QFile::encodeName(dir.path())) + "/坏目录/kaplet.cfg"),
              root + "KAPLET.CFG");

    // Files made in the folder land in it, under the name given.
    ASSERT_TRUE(createUnicodeFile(root + "new.cfg"));
    ASSERT_EQ(writeUnicodeLinesExclusive(root + "result0.5.txt", {"坏文件.pak (文件已损坏)"}),
              WriteOutcome::Written);
    struct stat st {};
    EXPECT_EQ(::stat((folder + "/new.cfg").constData(), &st), 0);
    EXPECT_EQ(::stat((folder + "/result0.5.txt").constData(), &st), 0);
}

} // namespace
