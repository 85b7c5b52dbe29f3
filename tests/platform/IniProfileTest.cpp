/*
 * Table-driven tests of the profile reading and editing rules. Each row runs in all four
 * encodings, because iniBytes turns the same text into ANSI, UTF-16LE, UTF-8 and UTF-16BE bytes.
 * ReadCase rows go through getProfileString. EditCase rows go through apply, which dispatches to a
 * write, a key delete or a section delete, after which the whole file is compared byte for byte in
 * hex. Further tests cover refused input, encoding edge cases, missing, odd or oversized files,
 * and the parse cache, whose parse count is read through IniProfileTest.
 */
#include "platform/ini/IniProfile.h"

#include "platform/ini/IniProfileCache.h"
#include "tests/platform/IniText.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// Every table below is run once per encoding in this list.
const IniEncoding kEncodings[] = {IniEncoding::Ansi, IniEncoding::Utf16LE, IniEncoding::Utf8,
                                  IniEncoding::Utf16BE};

// A nullopt in expected means the key is not found, which is different from an empty value.
struct ReadCase {
    const char* name;
    QString text;
    QString section;
    QString key;
    std::optional<QString> expected;
};

const std::vector<ReadCase>& readCases() {
    // Built once on the first call. Caller names lose only spaces, while file names and values
    // lose all blanks, tab and vertical tab included. Values then lose one matching quote pair.
    // For example, k=  " v "  is trimmed to " v " and then unquoted to a space, v, space.
    static const std::vector<ReadCase> cases = {
        {"names ignore letter case", "[SectionName]\r\nTestKey=a", "sectionNAME", "TESTKEY", "a"},
        {"names fold beyond ASCII", u"[ΣΟΦΙΑ]\r\nКЛЮЧ=1"_qs, u"σοφια"_qs, u"ключ"_qs, "1"},
        {"caller spaces are ignored", "[x]\r\nKey=v", "  x ", " Key  ", "v"},
        {"caller tab is significant", "[x]\r\nKey=v", "\tx", "Key", std::nullopt},
        {"blanks in the file are ignored", "  [ x ]\r\n\tKey\t=\tValue\t", "x", "Key", "Value"},
        {"vertical tab is a blank", "[x]\r\n\vKey\v=\vValue\v", "x", "Key", "Value"},
        {"rest of header line ignored", "[sec]tail\r\nk=v", "sec", "k", "v"},
        {"header without bracket runs to line end", "[sec  \r\nk=v", "sec", "k", "v"},
        {"empty section name", "[]\r\nk=v", "", "k", "v"},
        {"keys before the first header cannot be read", "k=v\r\n[s]\r\nj=w", "", "k", std::nullopt},
        {"keys before the first header belong to no section", "k=v\r\n[s]\r\nj=w", "s", "k",
         std::nullopt},
        {"split at the first equals sign", "[s]\r\nk=a=b", "s", "k", "a=b"},
        {"empty key name", "[s]\r\n=v", "s", "", "v"},
        {"line without equals sign is no key", "[s]\r\nlonely", "s", "lonely", std::nullopt},
        {"first of duplicate sections wins", "[s]\r\nk=1\r\n[S]\r\nk=2\r\nj=3", "s", "k", "1"},
        {"duplicate section is never searched", "[s]\r\nk=1\r\n[S]\r\nk=2\r\nj=3", "s", "j",
         std::nullopt},
        {"first of duplicate keys wins", "[s]\r\nk=1\r\nK=2", "s", "k", "1"},
        {"blanks and one quote pair removed", "[s]\r\nk=  \" v \"  ", "s", "k", " v "},
        {"different quotes are kept", "[s]\r\nk=\"v'", "s", "k", "\"v'"},
        {"single quotes removed", "[s]\r\nk='x'", "s", "k", "x"},
        {"lone quote kept", "[s]\r\nk=\"", "s", "k", "\""},
        {"empty quotes give empty value", "[s]\r\nk=\"\"", "s", "k", ""},
        {"only one quote pair removed", "[s]\r\nk=\"\"x\"\"", "s", "k", "\"x\""},
        {"no inline comments", "[s]\r\nk=v ;c", "s", "k", "v ;c"},
        {"semicolon line is a comment", "[s]\r\n;k=v", "s", ";k", std::nullopt},
        {"indented semicolon line is a comment", "[s]\r\n ;k=v", "s", "k", std::nullopt},
        {"hash has no meaning", "[s]\r\n#k=v", "s", "#k", "v"},
        {"empty value is not the default", "[s]\r\nk=", "s", "k", ""},
        {"CR alone ends a line", "[s]\rk=1\rj=2", "s", "j", "2"},
        {"LF alone ends a line", "[s]\nk=1\nj=2", "s", "k", "1"},
        {"mixed line ends", "[s]\rk=1\nj=2\r\nl=3", "s", "l", "3"},
        {"missing section", "[s]\r\nk=1", "t", "k", std::nullopt},
        {"missing key", "[s]\r\nk=1", "s", "j", std::nullopt},
        {"Chinese names and value", u"[音乐]\r\n名字=粉红心"_qs, u"音乐"_qs, u"名字"_qs,
         u"粉红心"_qs},
        {"header after a comment section", "[a]\r\n;x\r\n[b]\r\nk=2", "b", "k", "2"},
    };
    return cases;
}

TEST(GetProfileString, FollowsTheReadingRulesInEveryEncoding) {
    TempDir dir;
    for (IniEncoding enc : kEncodings) {
        for (const ReadCase& row : readCases()) {
            SCOPED_TRACE(std::string(encodingName(enc)) + ": " + row.name);
            // Each row overwrites the same t.ini, so every read must see the new bytes and not an
            // earlier parse.
            const QString path = dir.write("t.ini", iniBytes(enc, row.text));
            EXPECT_EQ(getProfileString(path, row.section, row.key), row.expected);
        }
    }
}

// Which profile call apply makes for a row.
enum class Op { Write, DeleteKey, DeleteSection };

// key is ignored for DeleteSection, and value is ignored unless op is Write.
struct EditCase {
    const char* name;
    QString before;
    Op op;
    QString section;
    QString key;
    QString value;
    QString after;
};

const std::vector<EditCase>& editCases() {
    // A replaced line is rewritten as key=value, losing its blanks but keeping its own line end.
    // Every newly added line ends in CR LF. A new key goes after the section's last key line,
    // before any trailing comments and blank lines. For example, b=2 lands between a=1 and ;c.
    static const std::vector<EditCase> cases = {
        {"replace keeps the file's spelling", "[SectionName]\r\nTestKey=a", Op::Write,
         "SECTIONNAME", "TESTKEY", "b", "[SectionName]\r\nTestKey=b\r\n"},
        {"replace changes only that line", "[S]\r\nk = old   \r\nj=1\r\n", Op::Write, "S", "k",
         "new", "[S]\r\nk=new\r\nj=1\r\n"},
        {"replace drops blanks before the key", "[S]\r\n\t k\t= old\r\n", Op::Write, "S", "k", "x",
         "[S]\r\nk=x\r\n"},
        {"replace keeps an LF line end", "[S]\nk=1\nj=2\n", Op::Write, "S", "k", "x",
         "[S]\nk=x\nj=2\n"},
        {"replace keeps a CR line end", "[S]\rk=1\rj=2\r", Op::Write, "S", "k", "x",
         "[S]\rk=x\rj=2\r"},
        {"replaced last line gets CR LF", "[S]\rk=1\rj=2", Op::Write, "S", "j", "y",
         "[S]\rk=1\rj=y\r\n"},
        {"value written as given", "[S]\r\nk=1\r\n", Op::Write, "S", "k", "  v ;x  ",
         "[S]\r\nk=  v ;x  \r\n"},
        {"new key after the last key, before trailing comments", "[S]\r\na=1\r\n;c\r\n\r\n[T]\r\n",
         Op::Write, "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n;c\r\n\r\n[T]\r\n"},
        {"new key right after a header without keys", "[S]\r\n;c\r\n", Op::Write, "S", "k", "v",
         "[S]\r\nk=v\r\n;c\r\n"},
        {"new key after a header without line end", "[S]", Op::Write, "S", "k", "v",
         "[S]\r\nk=v\r\n"},
        {"new key after a last line without line end", "[S]\r\na=1", Op::Write, "S", "b", "2",
         "[S]\r\na=1\r\nb=2\r\n"},
        {"new key in an LF file gets CR LF", "[S]\na=1\n", Op::Write, "S", "b", "2",
         "[S]\na=1\nb=2\r\n"},
        {"new key after a line without equals sign stays after the last key",
         "[S]\r\na=1\r\nlonely\r\n", Op::Write, "S", "b", "2", "[S]\r\na=1\r\nb=2\r\nlonely\r\n"},
        {"new section appended", "[S]\r\na=1\r\n", Op::Write, "T", "k", "v",
         "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
        {"new section after text without line end", "[S]\r\na=1", Op::Write, "T", "k", "v",
         "[S]\r\na=1\r\n[T]\r\nk=v\r\n"},
        {"new section after an LF", "x\n", Op::Write, "T", "k", "v", "x\n[T]\r\nk=v\r\n"},
        {"new section in empty text", "", Op::Write, "T", "k", "v", "[T]\r\nk=v\r\n"},
        {"caller names trimmed of spaces on write", "", Op::Write, " T  ", " k ", "v",
         "[T]\r\nk=v\r\n"},
        {"write acts on the first duplicate section", "[s]\r\nk=1\r\n[s]\r\nk=2\r\n", Op::Write,
         "S", "k", "9", "[s]\r\nk=9\r\n[s]\r\nk=2\r\n"},
        {"write acts on the first duplicate key", "[s]\r\nk=1\r\nk=2\r\n", Op::Write, "s", "k", "9",
         "[s]\r\nk=9\r\nk=2\r\n"},
        {"keys before the first header are left alone", "k=0\r\n[S]\r\n", Op::Write, "S", "k", "1",
         "k=0\r\n[S]\r\nk=1\r\n"},
        {"empty section name", "[]\r\n", Op::Write, "", "k", "v", "[]\r\nk=v\r\n"},
        {"Chinese value replaces", u"[S]\r\nk=1\r\n"_qs, Op::Write, "S", "k", u"粉红心"_qs,
         u"[S]\r\nk=粉红心\r\n"_qs},
        {"delete removes the key line", "[S]\r\na=1\r\nb=2\r\n", Op::DeleteKey, "S", "a", "",
         "[S]\r\nb=2\r\n"},
        {"delete of the last key keeps the header", "[S]\r\na=1\r\n", Op::DeleteKey, "s", "A", "",
         "[S]\r\n"},
        {"delete of a last line without line end", "[S]\r\na=1\r\nb=2", Op::DeleteKey, "S", "b", "",
         "[S]\r\na=1\r\n"},
        {"delete acts on the first duplicate key", "[S]\r\nk=1\r\nk=2\r\n", Op::DeleteKey, "S", "k",
         "", "[S]\r\nk=2\r\n"},
        {"section delete keeps comments and blank lines",
         "[A]\r\nx=1\r\n[S]\r\n;keep\r\nk=1\r\nlonely\r\n\r\n[B]\r\ny=2\r\n", Op::DeleteSection,
         "s", "", "", "[A]\r\nx=1\r\n;keep\r\n\r\n[B]\r\ny=2\r\n"},
        {"section delete acts on the first duplicate", "[S]\r\nk=1\r\n[S]\r\nk=2\r\n",
         Op::DeleteSection, "S", "", "", "[S]\r\nk=2\r\n"},
        {"section delete at the end without line end", "[A]\r\nx=1\r\n[S]\r\nk=1",
         Op::DeleteSection, "S", "", "", "[A]\r\nx=1\r\n"},
    };
    return cases;
}

bool apply(const QString& path, const EditCase& row) {
    switch (row.op) {
    case Op::Write:
        return writeProfileString(path, row.section, row.key, row.value);
    case Op::DeleteKey:
        return deleteProfileKey(path, row.section, row.key);
    case Op::DeleteSection:
        return deleteProfileSection(path, row.section);
    }
    // Reached only for an Op value outside the three enumerators.
    return false;
}

TEST(WriteProfileString, ChangesOnlyTheBytesItMustInEveryEncoding) {
    TempDir dir;
    for (IniEncoding enc : kEncodings) {
        for (const EditCase& row : editCases()) {
            SCOPED_TRACE(std::string(encodingName(enc)) + ": " + row.name);
            const QString path = dir.write("t.ini", iniBytes(enc, row.before));
            // Every edit row is expected to succeed. The hex comparison then checks every byte,
            // line ends included.
            EXPECT_TRUE(apply(path, row));
            EXPECT_EQ(hexOf(dir.read("t.ini")), hexOf(iniBytes(enc, row.after)));
        }
    }
}

TEST(WriteProfileString, ReadsBackWhatItWroteInEveryEncoding) {
    TempDir dir;
    // The values cover empty text, Chinese text, and "=" and ";" inside a value. A tab inside a
    // value survives, because only blanks at the edges are trimmed.
    const QString values[] = {"1", "", u"_2,粉红心;_3,钻石星"_qs, "a=b;c", "x\ty"};
    for (IniEncoding enc : kEncodings) {
        SCOPED_TRACE(encodingName(enc));
        // ITEM is missing at first, so the first write appends the section and later writes
        // replace the value.
        const QString path = dir.write("t.ini", iniBytes(enc, "[A]\r\nz=0\r\n"));
        for (const QString& v : values) {
            ASSERT_TRUE(writeProfileString(path, "ITEM", "POINT", v));
            EXPECT_EQ(getProfileString(path, "item", "point"), v);
        }
        // Repeated writes to ITEM leave section A alone.
        EXPECT_EQ(getProfileString(path, "A", "z"), "0");
    }
}

// Deleting what is missing, or writing the value that is already there, must neither change
// a byte nor rewrite the file.
TEST(ProfileEdits, AnsweringNothingLeavesTheFileUntouched) {
    const QString text = "[S]\r\n;c\r\nk=v\r\n[T]\r\n";
    const EditCase rows[] = {
        {"missing key", text, Op::DeleteKey, "S", "nope", "", text},
        {"key in a missing section", text, Op::DeleteKey, "X", "k", "", text},
        {"key that is only in another section", text, Op::DeleteKey, "T", "k", "", text},
        {"missing section", text, Op::DeleteSection, "X", "", "", text},
        {"comment is no key", text, Op::DeleteKey, "S", ";c", "", text},
        {"same value again", text, Op::Write, "s", "K", "v", text},
    };
    TempDir dir;
    for (IniEncoding enc : kEncodings) {
        for (const EditCase& row : rows) {
            SCOPED_TRACE(std::string(encodingName(enc)) + ": " + row.name);
            const QString path = dir.write("t.ini", iniBytes(enc, row.before));
            // An unusual timestamp makes any rewrite visible, even one that writes back identical
            // bytes.
            setMtime(path, 1'000'000'000, 123'456'789);
            const struct stat before = statOf(path);
            // The call still reports success even though nothing needed changing.
            EXPECT_TRUE(apply(path, row));
            const struct stat after = statOf(path);
            EXPECT_EQ(hexOf(dir.read("t.ini")), hexOf(iniBytes(enc, row.before)));
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000'000);
            EXPECT_EQ(after.st_mtim.tv_nsec, 123'456'789);
        }
    }
}

TEST(ProfileEdits, RefuseLineBreaksAndNulInNamesAndValues) {
    struct Row {
        const char* name;
        QString section, key, value;
    };
    const Row rows[] = {
        {"CR in value", "S", "k", "a\rb"},
        {"LF in value", "S", "k", "a\n[X]\nevil=1"},
        {"NUL in value", "S", "k", QString("a") + QChar(0) + "b"},
        {"LF in key", "S", "k\nx", "v"},
        {"CR in section", "S\r", "k", "v"},
        {"NUL in section", QString("S") + QChar(0), "k", "v"},
    };
    TempDir dir;
    const QByteArray original = "[S]\r\nk=old\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.write("t.ini", original);
        // Both the existing file and a file that does not exist yet must refuse, and nothing may
        // be created.
        EXPECT_FALSE(writeProfileString(path, row.section, row.key, row.value));
        EXPECT_FALSE(writeProfileString(dir.file("new.ini"), row.section, row.key, row.value));
        EXPECT_EQ(dir.read("t.ini"), original);
        EXPECT_FALSE(QFile::exists(dir.file("new.ini")));
    }
}

TEST(ProfileEncodings, BomOnlyUtf16FileTakesItsFirstKeyAsUtf16) {
    TempDir dir;
    // A file holding only a UTF-16LE byte-order mark makes its first write UTF-16LE, not ANSI.
    const QString path = dir.write("kaplet.cfg", "\xFF\xFE");
    ASSERT_TRUE(writeProfileString(path, "INFO", "UNICODE", "1"));
    EXPECT_EQ(hexOf(dir.read("kaplet.cfg")),
              hexOf(iniBytes(IniEncoding::Utf16LE, "[INFO]\r\nUNICODE=1\r\n")));
    ASSERT_TRUE(writeProfileString(path, "ITEM", "POINT", u"_2,粉红心;_3,钻石星"_qs));
    EXPECT_EQ(getProfileString(path, "ITEM", "POINT"), u"_2,粉红心;_3,钻石星"_qs);
}

TEST(ProfileEncodings, AnsiFileWritesUnencodableCharactersAsQuestionMarks) {
    TempDir dir;
    const QString path = dir.write("t.ini", textToBytes(u"[音乐]\r\n名=中文\r\n"_qs, kCpAnsi));
    // Each character without an ANSI form becomes one "?". This holds for the emoji too, though it
    // is a surrogate pair.
    ASSERT_TRUE(writeProfileString(path, u"音乐"_qs, "x", u"中☃文😀"_qs));
    EXPECT_EQ(hexOf(dir.read("t.ini")),
              hexOf(textToBytes(u"[音乐]\r\n名=中文\r\nx=中?文?\r\n"_qs, kCpAnsi)));
    EXPECT_EQ(getProfileString(path, u"音乐"_qs, u"名"_qs), u"中文"_qs);
    EXPECT_EQ(getProfileString(path, u"音乐"_qs, "x"), u"中?文?"_qs);
}

TEST(ProfileEncodings, AnsiFileKeepsInvalidBytesOnOtherLines) {
    TempDir dir;
    const QByteArray bad = "[S]\r\nbad=\x81 \xFF\x80\r\nK\xD6\xD0=1\r\nk=1\r\n";
    const QString path = dir.write("t.ini", bad);
    // Bytes the ANSI code page cannot decode come back lossy when read.
    EXPECT_EQ(getProfileString(path, "S", "bad"), QString(QChar(0xFFFD)) + u" \uF8F5€"_qs);
    ASSERT_TRUE(writeProfileString(path, "S", "k", "2"));
    ASSERT_TRUE(writeProfileString(path, "S", u"k中"_qs, "3"));
    // Lines the writes did not touch keep their original bytes. The second write matched an
    // existing key line with non-ASCII bytes and replaced only its value.
    EXPECT_EQ(dir.read("t.ini"), "[S]\r\nbad=\x81 \xFF\x80\r\nK\xD6\xD0=3\r\nk=2\r\n");
}

TEST(ProfileEncodings, Utf8MarkBeforeTheFirstHeaderIsHonoured) {
    TempDir dir;
    const QString path = dir.write("t.ini", "\xEF\xBB\xBF[S]\r\nk=\xE4\xB8\xAD");
    EXPECT_EQ(getProfileString(path, "S", "k"), u"中"_qs);
    ASSERT_TRUE(writeProfileString(path, "S", "k", u"文"_qs));
    // The UTF-8 byte-order mark is kept when the file is rewritten.
    EXPECT_EQ(dir.read("t.ini"), "\xEF\xBB\xBF[S]\r\nk=\xE6\x96\x87\r\n");
}

TEST(ProfileEncodings, OddLengthUtf16KeepsItsStrayByte) {
    TempDir dir;
    const QByteArray odd = iniBytes(IniEncoding::Utf16LE, "[S]\r\nk=v") + "\x41";
    const QString path = dir.write("t.ini", odd);
    EXPECT_EQ(getProfileString(path, "S", "k"), "v");
    ASSERT_TRUE(writeProfileString(path, "T", "j", "w"));
    // The stray trailing byte stays last, even after a new section is appended before it.
    EXPECT_EQ(dir.read("t.ini"),
              iniBytes(IniEncoding::Utf16LE, "[S]\r\nk=v\r\n[T]\r\nj=w\r\n") + "\x41");
    EXPECT_EQ(getProfileString(path, "T", "j"), "w");
}

TEST(ProfileFiles, MissingFileIsCreatedInAnsiWhenItsFolderExists) {
    TempDir dir;
    EXPECT_EQ(getProfileString(dir.file("new.ini"), "S", "k"), std::nullopt);
    // Deleting from a missing file succeeds without creating it.
    EXPECT_TRUE(deleteProfileKey(dir.file("new.ini"), "S", "k"));
    EXPECT_TRUE(deleteProfileSection(dir.file("new.ini"), "S"));
    EXPECT_FALSE(QFile::exists(dir.file("new.ini")));
    ASSERT_TRUE(writeProfileString(dir.file("new.ini"), " S ", "k", u"中"_qs));
    EXPECT_EQ(dir.read("new.ini"), "[S]\r\nk=\xD6\xD0\r\n");
    // Missing parent folders are not created.
    EXPECT_FALSE(writeProfileString(dir.file("no/such/new.ini"), "S", "k", "v"));
    EXPECT_FALSE(QFile::exists(dir.file("no")));
}

TEST(ProfileFiles, FolderOrFolderThatIsAFileIsNoIniFile) {
    TempDir dir;
    dir.write("sub/x", "");
    dir.write("plain", "[S]\r\nk=v\r\n");
    EXPECT_EQ(getProfileString(dir.file("sub"), "S", "k"), std::nullopt);
    EXPECT_FALSE(writeProfileString(dir.file("sub"), "S", "k", "v"));
    // A path that treats a plain file as a folder can be neither read nor written.
    EXPECT_EQ(getProfileString(dir.file("plain/x.ini"), "S", "k"), std::nullopt);
    EXPECT_FALSE(writeProfileString(dir.file("plain/x.ini"), "S", "k", "v"));
    EXPECT_FALSE(deleteProfileKey(dir.file("sub"), "S", "k"));
}

TEST(ProfileFiles, HostileTextIsReadWithoutHarm) {
    TempDir dir;
    QByteArray huge = "[S]\r\nk=" + QByteArray(4 * 1024 * 1024, 'x') + "\r\n";
    QByteArray manySections;
    for (int i = 0; i < 50000; ++i)
        manySections += "[s" + QByteArray::number(i) + "]\n";
    QByteArray garbage(200000, '\0');
    // Fills the buffer with bytes from a simple multiplicative pattern. The only requirements are
    // that reading survives it and that a write afterwards can be read back.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) >> 3);
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {{"huge line", huge},
                        {"many sections", manySections},
                        {"binary garbage", garbage},
                        {"odd UTF-16", "\xFF\xFE[\x00S\x00]"},
                        {"lone marks", "\xFE\xFF\x00"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.write("t.ini", row.bytes);
        getProfileString(path, "S", "k");
        getProfileString(path, "s49999", "k");
        ASSERT_TRUE(writeProfileString(path, "S", "k", "v"));
        EXPECT_EQ(getProfileString(path, "S", "k"), "v");
    }
}

TEST(ProfileFiles, FileAboveTheSizeLimitIsLeftAlone) {
    TempDir dir;
    const QString path = dir.write("big.ini", "[S]\r\nk=v\r\n");
    // QFile::resize pads the file to one byte over the limit. Reads then find nothing, writes are
    // refused, and the size is left unchanged.
    ASSERT_TRUE(QFile::resize(path, iniprofile::kMaxProfileFileSize + 1));
    EXPECT_EQ(getProfileString(path, "S", "k"), std::nullopt);
    EXPECT_FALSE(writeProfileString(path, "S", "k", "w"));
    EXPECT_EQ(QFileInfo(path).size(), iniprofile::kMaxProfileFileSize + 1);
}

// ---- the parse cache must be invisible ----

TEST(ProfileCache, SeesAnInPlaceRewriteOfTheSameSizeWithinTheSameSecond) {
    TempDir dir;
    const QString path = dir.write("t.ini", "[S]\r\nk=a\r\n");
    setMtime(path, 1'500'000'000, 100);
    ASSERT_EQ(getProfileString(path, "S", "k"), "a");
    ASSERT_EQ(getProfileString(path, "S", "k"), "a"); // from the cache now
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write("[S]\r\nk=b\r\n");
    }
    // The timestamp moves by just one nanosecond, so the cache must compare nanoseconds as well as
    // the size.
    setMtime(path, 1'500'000'000, 101);
    EXPECT_EQ(getProfileString(path, "S", "k"), "b");
}

TEST(ProfileCache, SeesAFileRenamedOverItWithTheSameSizeAndTime) {
    TempDir dir;
    const QString path = dir.write("t.ini", "[S]\r\nk=a\r\n");
    setMtime(path, 1'500'000'000, 100);
    ASSERT_EQ(getProfileString(path, "S", "k"), "a");
    ASSERT_EQ(getProfileString(path, "S", "k"), "a");
    const QString other = dir.write("other.ini", "[S]\r\nk=b\r\n");
    setMtime(other, 1'500'000'000, 100);
    // Size and timestamp both match the cached file. Only the file itself differs, since it now
    // has the other file's inode.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
              0);
    EXPECT_EQ(getProfileString(path, "S", "k"), "b");
}

TEST(ProfileCache, ParsesAnUnchangedFileOnceForManyReads) {
    TempDir dir;
    QByteArray text = "[MUSIC]\r\n";
    for (int i = 1; i <= 20000; ++i)
        text += QByteArray::number(i) + "=" + QByteArray::number(i * 3) + "\r\n";
    const QString path = dir.write("t.ini", text);
    setMtime(path, 1'500'000'000, 0);
    const int before = IniProfileTest::parseCount();
    for (int i = 1; i <= 20000; ++i)
        ASSERT_EQ(getProfileString(path, "music", QString::number(i)), QString::number(i * 3));
    // Twenty thousand reads of the unchanged file cost a single parse.
    EXPECT_EQ(IniProfileTest::parseCount() - before, 1);
}

TEST(ProfileCache, DoesNotTrustAFileStampedWithinTheFileSystemsTick) {
    // Whole seconds, as FAT or an old file system keeps them: another same-size write within
    // that second would leave the stamp as it is, so each read parses again.
    TempDir dir;
    const QString path = dir.write("t.ini", "[S]\r\nk=a\r\n");
    // A timestamp one second in the future lies within the whole-second tick of now. The cache
    // must not trust it, so each of the two reads parses again.
    setMtime(path, time(nullptr) + 1, 0);
    const int before = IniProfileTest::parseCount();
    EXPECT_EQ(getProfileString(path, "S", "k"), "a");
    EXPECT_EQ(getProfileString(path, "S", "k"), "a");
    EXPECT_EQ(IniProfileTest::parseCount() - before, 2);
}

} // namespace
