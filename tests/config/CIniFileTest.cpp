/*
 * Tests CIniFile, which reads, writes and deletes keys in an INI file bound by setIniFileName, and
 * launcherConfigPath, which finds the configuration in a game folder. Binding a missing file
 * creates it holding only a UTF-16LE byte order mark; binding an existing file keeps its bytes.
 * Wide and narrow modes, set by setUnicode, decide whether names and values pass as UTF-16 or
 * through code page 936. Other tests cover quoting so values read back unchanged, failed creation
 * raising AppError with a number and the path, a write-failure flag that stays set until cleared,
 * and storedForm predicting what a write reads back as.
 */
#include "config/CIniFile.h"

#include "platform/AppError.h"
#include "platform/CodePage.h"
#include "platform/FileNames.h"
#include "tests/platform/IniText.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// Gives the UTF-16LE file bytes that iniBytes makes for text, the form a created file holds.
QByteArray utf16(const QString& text) {
    return iniBytes(IniEncoding::Utf16LE, text);
}

TEST(CIniFile, BindingToAMissingFileCreatesTheTwoByteUnicodeFile) {
    TempDir dir;
    CIniFile ini;
    ini.setIniFileName(dir.file("kaplet.cfg"));
    EXPECT_EQ(ini.IniFileName(), dir.file("kaplet.cfg"));
    // FF FE is the UTF-16LE byte order mark; the new file holds nothing else until the first
    // write.
    EXPECT_EQ(dir.read("kaplet.cfg"), "\xFF\xFE");
    ini.WriteIniKey("INFO", "UNICODE", "1");
    EXPECT_EQ(dir.read("kaplet.cfg"), iniBytes(IniEncoding::Utf16LE, "[INFO]\r\nUNICODE=1\r\n"));
    EXPECT_EQ(ini.GetIniKey("INFO", "UNICODE"), "1");
}

TEST(CIniFile, BindingToAnExistingFileLeavesItsBytes) {
    TempDir dir;
    const QByteArray ansi = "[INFO]\r\nUNICODE = 0 \r\n";
    dir.write("kaplet.cfg", ansi);
    CIniFile ini;
    ini.setIniFileName(dir.file("kaplet.cfg"));
    // Binding and reading must leave an ANSI file untouched; the spaces around 0 are trimmed on
    // read.
    EXPECT_EQ(dir.read("kaplet.cfg"), ansi);
    EXPECT_EQ(ini.GetIniKey("INFO", "UNICODE"), "0");
    EXPECT_EQ(dir.read("kaplet.cfg"), ansi);
}

TEST(CIniFile, MissingFileSectionOrKeyReadsEmpty) {
    TempDir dir;
    dir.write("a.cfg", "[S]\r\nk=v\r\n");
    CIniFile ini;
    EXPECT_EQ(ini.GetIniKey("S", "k"), ""); // unbound
    ini.setIniFileName(dir.file("a.cfg"));
    EXPECT_EQ(ini.GetIniKey("S", "missing"), "");
    EXPECT_EQ(ini.GetIniKey("T", "k"), "");
    // Once the bound file is removed, reads give empty text rather than an error.
    QFile::remove(dir.file("a.cfg"));
    EXPECT_EQ(ini.GetIniKey("S", "k"), "");
}

TEST(CIniFile, WritesReplaceAndCreateKeysAndSections) {
    TempDir dir;
    CIniFile ini;
    ini.setIniFileName(dir.file("kaplet.cfg"));
    ini.WriteIniKey("CONFIG", "MAP", "1-99");
    ini.WriteIniKey("CONFIG", "MAP", "1-50");
    ini.WriteIniKey("CONFIG", "MUSIC", "100-3600");
    ini.WriteIniKey("ITEM", "POINT", "x");
    EXPECT_EQ(ini.GetIniKey("CONFIG", "MAP"), "1-50");
    EXPECT_EQ(ini.GetIniKey("CONFIG", "MUSIC"), "100-3600");
    // A replaced key stays where it was, a new section goes at the end, and lines end in CRLF.
    EXPECT_EQ(dir.read("kaplet.cfg"),
              iniBytes(IniEncoding::Utf16LE,
                       "[CONFIG]\r\nMAP=1-50\r\nMUSIC=100-3600\r\n[ITEM]\r\nPOINT=x\r\n"));
}

TEST(CIniFile, DeletesAndDeletingWhatIsMissingChangesNothing) {
    TempDir dir;
    const QByteArray text = iniBytes(IniEncoding::Utf16LE, "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    dir.write("t.cfg", text);
    CIniFile ini;
    ini.setIniFileName(dir.file("t.cfg"));
    ini.DelIniKey("A", "nope");
    ini.DelIniKey("C", "x");
    ini.DelIniSec("C");
    // A missing key, a key of a missing section and a missing section all leave the file byte for
    // byte as it was.
    EXPECT_EQ(dir.read("t.cfg"), text);
    ini.DelIniKey("A", "x");
    ini.DelIniSec("B");
    // Removing x keeps y in A, and DelIniSec drops B's header together with its keys.
    EXPECT_EQ(dir.read("t.cfg"), iniBytes(IniEncoding::Utf16LE, "[A]\r\ny=2\r\n"));
}

// Values that the reader would trim or unquote are written inside one more pair of quotes,
// so every value without a line break reads back exactly as written.
TEST(CIniFile, EveryValueReadsBackAsWrittenInBothModes) {
    // The values start or end with whitespace, quotes or separators that a reader could trim or
    // unquote, and some hold Chinese text.
    const QString values[] = {
        "",           "plain",      " lead",        "trail ",
        "\tboth\t",   "\vvt",       "  ",           "\"",
        "'",          "\"\"",       "''",           "\"quoted\"",
        "'single'",   "\"mixed'",   "'mixed\"",     "\"open",
        "close\"",    "a=b;c ;d",   "\" spaced \"", u"_2,粉红心;_3,钻石星"_qs,
        u" 中文 "_qs, u"\"中\""_qs,
    };
    // Four combinations run: wide or narrow calls, each on a UTF-16LE file and on an ANSI file.
    for (bool wide : {true, false}) {
        for (IniEncoding enc : {IniEncoding::Utf16LE, IniEncoding::Ansi}) {
            TempDir dir;
            dir.write("t.cfg", iniBytes(enc, ""));
            CIniFile ini;
            ini.setIniFileName(dir.file("t.cfg"));
            ini.setUnicode(wide);
            for (const QString& v : values) {
                SCOPED_TRACE(std::string(wide ? "wide " : "narrow ") + encodingName(enc) + ": [" +
                             v.toStdString() + "]");
                // The same key is overwritten each time, so each read checks only the latest
                // value.
                ini.WriteIniKey("S", "k", v);
                EXPECT_EQ(ini.GetIniKey("S", "k"), v);
            }
        }
    }
}

TEST(CIniFile, ChineseValueSurvivesWideAndNarrow) {
    const QString value = u"_2,粉红心;_3,钻石星"_qs;
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        TempDir dir;
        CIniFile ini;
        ini.setIniFileName(dir.file("kaplet.cfg"));
        ini.setUnicode(wide);
        ini.WriteIniKey("ITEM", "POINT", value);
        EXPECT_EQ(ini.GetIniKey("ITEM", "POINT"), value);
        // Even narrow writes leave the file UTF-16LE, because binding a missing file creates it
        // with the FF FE mark.
        EXPECT_TRUE(dir.read("kaplet.cfg").startsWith("\xFF\xFE"));
    }
}

TEST(CIniFile, NarrowModeSeesTextThroughCodePage936) {
    TempDir dir;
    CIniFile ini;
    ini.setIniFileName(dir.file("kaplet.cfg"));
    ini.WriteIniKey(u"节☃"_qs, "k", u"值😀"_qs); // wide: kept as is in the UTF-16 file
    ini.setUnicode(false);
    EXPECT_EQ(ini.GetIniKey(u"节☃"_qs, "k"), ""); // the narrow name is "节?"
    // The literal name 节? misses as well, since the file holds only a section named 节☃.
    EXPECT_EQ(ini.GetIniKey(u"节?"_qs, "k"), "");
    // The narrow write goes to the section 节? with value 值?, because the emoji has no code page
    // 936 form either.
    ini.WriteIniKey(u"节☃"_qs, "k", u"值😀"_qs);
    EXPECT_EQ(ini.GetIniKey(u"节☃"_qs, "k"), u"值?"_qs);
    ini.setUnicode(true);
    EXPECT_EQ(ini.GetIniKey(u"节☃"_qs, "k"), u"值😀"_qs);
    // Back in wide mode the two sections stay apart: 节☃ keeps the emoji value, and 节? holds what
    // the narrow write stored.
    EXPECT_EQ(ini.GetIniKey(u"节?"_qs, "k"), u"值?"_qs);
}

TEST(CIniFile, LongValueIsCutAtTheBufferLength) {
    TempDir dir;
    // The stored value is 1,048,580 x's; the read gives 1,048,575, which is 2^20 minus one.
    const QString path = dir.write("t.cfg", "[S]\r\nk=" + QByteArray(1'048'580, 'x') + "\r\n");
    CIniFile ini;
    ini.setIniFileName(path);
    EXPECT_EQ(ini.GetIniKey("S", "k").size(), 1'048'575);
}

TEST(CIniFile, FailedWritesAreSilentAndChangeNothing) {
    TempDir dir;
    CIniFile ini;
    ini.setIniFileName(dir.file("t.cfg"));
    // A value with a line break is dropped, so the file keeps only its byte order mark.
    ini.WriteIniKey("S", "k", "line\r\nbreak");
    EXPECT_EQ(dir.read("t.cfg"), "\xFF\xFE");
    dir.write("file", "x");
    CIniFile broken;
    // Binding under a path whose folder is a regular file throws AppError. The object can still be
    // used: writes do nothing and reads give empty text.
    EXPECT_THROW(broken.setIniFileName(dir.file("file/t.cfg")), AppError);
    broken.WriteIniKey("S", "k", "v"); // the folder is a file: nothing happens
    EXPECT_EQ(broken.GetIniKey("S", "k"), "");
}

TEST(CIniFile, CreationFailureThrowsWithANumberAndKeepsThePath) {
    TempDir dir;
    dir.write("file", "x");
    dir.write("exists.cfg", "x");
    struct Row {
        const char* name;
        QString path;
        int number;
        bool viaCreate;
        QString reason; // the system's, in Chinese whatever the locale
    };
    // CreateIniFile fails even on a file that exists, while setIniFileName keeps an existing file,
    // so the row for an existing file goes through CreateIniFile.
    const Row rows[] = {
        {"missing folder", dir.file("no/such/kaplet.cfg"), kErrPathNotFound, false, "(路径不存在)"},
        {"folder is a file", dir.file("file/kaplet.cfg"), kErrPathNotFound, false,
         "(路径中的一部分不是文件夹)"},
        {"file exists already", dir.file("exists.cfg"), 58, true, "(文件已存在)"},
        {"missing folder via CreateIniFile", dir.file("none/k.cfg"), kErrPathNotFound, true,
         "(路径不存在)"},
        {"link into a missing folder", dir.file("dangling.cfg"), kErrPathNotFound, false,
         "(路径不存在)"},
    };
    // The link points into gone/, which never exists, so binding through it must report the
    // missing folder and create nothing.
    QFile::link(dir.file("gone/kaplet.cfg"), dir.file("dangling.cfg"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CIniFile ini;
        try {
            if (row.viaCreate)
                ini.CreateIniFile(row.path);
            else
                ini.setIniFileName(row.path);
            ADD_FAILURE() << "no AppError";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), row.number);
            // The description must hold the requested path and end with the system's reason, so
            // the message shows both.
            EXPECT_TRUE(e.description().contains(row.path)) << e.description().toStdString();
            EXPECT_TRUE(e.description().endsWith(row.reason)) << e.description().toStdString();
        }
        // Even after the throw, IniFileName gives the requested path.
        EXPECT_EQ(ini.IniFileName(), row.path);
    }
}

TEST(CIniFile, BindingADanglingLinkCreatesTheFileAtItsTarget) {
    TempDir dir;
    QDir().mkpath(dir.file("real"));
    // kaplet.cfg is a link to real/kaplet.cfg, which does not exist yet. Binding creates the
    // target and leaves the link in place.
    ASSERT_TRUE(QFile::link(dir.file("real/kaplet.cfg"), dir.file("kaplet.cfg")));
    CIniFile ini;
    ini.setIniFileName(dir.file("kaplet.cfg"));
    ini.WriteIniKey("INFO", "UNICODE", "1");
    EXPECT_TRUE(QFileInfo(dir.file("kaplet.cfg")).isSymLink());
    EXPECT_EQ(ini.GetIniKey("INFO", "UNICODE"), "1");
    EXPECT_TRUE(dir.read("real/kaplet.cfg").startsWith("\xFF\xFE"));
}

// A game copied from a Windows disk keeps the configuration's name in whatever case it had.
TEST(LauncherConfig, TheFileIsFoundInAnyLetterCaseAndTheExactNameWins) {
    const QByteArray ansi = utf16("[INFO]\r\nUNICODE=0\r\n");
    const QByteArray unicode = utf16("[INFO]\r\nUNICODE=1\r\n");
    const QByteArray someoneElses = utf16("[INFO]\r\nOTHER=x\r\n");
    const struct {
        const char* name;
        QStringList present;
        QString bound;      // the file that start-up and the update window use
        QString unicodeKey; // what they read there: empty means the first-start question
        QStringList after;  // the folder after the variant switch wrote "INFO"/"UNICODE"
    } rows[] = {
        {"only upper case", {"KAPLET.CFG"}, "KAPLET.CFG", "0", {"KAPLET.CFG"}},
        {"mixed case", {"Kaplet.cfg"}, "Kaplet.cfg", "0", {"Kaplet.cfg"}},
        {"exact name beside another",
         {"KAPLET.CFG", "kaplet.cfg"},
         "kaplet.cfg",
         "0",
         {"KAPLET.CFG", "kaplet.cfg"}},
        {"none: created", {}, "kaplet.cfg", "", {"kaplet.cfg"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        for (const QString& name : row.present)
            dir.write(name, name == row.bound ? ansi : someoneElses);
        // launcherConfigPath takes the folder with a trailing slash. By the rows, the exact name
        // kaplet.cfg wins over any other letter case, and when no such file exists, kaplet.cfg is
        // the name to create.
        const QString path = launcherConfigPath(dir.path() + '/');
        EXPECT_EQ(path, dir.file(row.bound));
        CIniFile ini;
        ini.setIniFileName(path);
        EXPECT_EQ(ini.GetIniKey("INFO", "UNICODE"), row.unicodeKey);
        ini.WriteIniKey("INFO", "UNICODE", "1");
        // Listing with Hidden, sorted by name, shows that no extra file appeared, such as a
        // lower-case twin beside KAPLET.CFG.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), row.after);
        EXPECT_EQ(dir.read(row.bound), unicode);
        for (const QString& other : row.present) {
            if (other != row.bound) {
                EXPECT_EQ(dir.read(other), someoneElses) << "another file was written";
            }
        }
    }
}

// A game folder whose name is in GBK bytes: the file is created and written inside it, and a
// failure names the folder as it is shown.
TEST(LauncherConfig, AGameFolderNamedInGbkBytesHoldsTheFile) {
    TempDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/\xBB\xB5\xC4\xBF\xC2\xBC"; // 坏目录
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    // pathFromNative gives the QString form of the raw folder bytes that the program works with.
    // The stat calls then check that the file lands in the byte-named folder itself.
    const QString root = pathFromNative(folder) + '/';
    CIniFile ini;
    ini.setIniFileName(launcherConfigPath(root));
    ini.WriteIniKey("INFO", "UNICODE", "0");
    EXPECT_EQ(ini.GetIniKey("INFO", "UNICODE"), "0");
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/kaplet.cfg").constData(), &st), 0);
    // The size must equal the UTF-16 bytes of the section and key written, so the file holds
    // exactly that.
    EXPECT_EQ(st.st_size, utf16("[INFO]\r\nUNICODE=0\r\n").size());
    // Only the folder itself: no twin of it under a lossy name.
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("坏目录")).constData(), &st), -1);

    try {
        CIniFile missing;
        // Binding under a missing subfolder throws, and the description must show the folder as
        // 坏目录 rather than as raw bytes.
        missing.setIniFileName(root + "gone/kaplet.cfg");
        ADD_FAILURE() << "no AppError";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), 76);
        EXPECT_TRUE(e.description().contains("坏目录/gone/kaplet.cfg"))
            << e.description().toStdString();
    }
}

} // namespace

TEST(CIniFile, AFailedWriteIsKeptUntilCleared) {
    TempDir dir;
    dir.write("file", "x");
    const struct {
        const char* name;
        std::function<void(CIniFile&)> write;
        bool fails;
    } rows[] = {
        {"a write that lands", [](CIniFile& ini) { ini.WriteIniKey("S", "k", "v"); }, false},
        {"a value with a line break",
         [](CIniFile& ini) { ini.WriteIniKey("S", "k", "line\r\nbreak"); }, true},
        {"a deletion that finds nothing", [](CIniFile& ini) { ini.DelIniKey("T", "x"); }, false},
        {"a folder that is a file",
         [&](CIniFile& ini) {
             CIniFile other;
             EXPECT_THROW(other.setIniFileName(dir.file("file/t.cfg")), AppError);
             // After the assignment ini is bound like other, to file/t.cfg under a regular file,
             // so the write below fails.
             ini = other;
             ini.WriteIniKey("S", "k", "v");
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CIniFile ini;
        ini.setIniFileName(dir.file("t.cfg"));
        row.write(ini);
        EXPECT_EQ(ini.hasWriteFailed(), row.fails);
        if (!row.fails)
            continue;
        // A later write that lands does not hide the failure; clearing does.
        ini.setIniFileName(dir.file("t.cfg"));
        ini.WriteIniKey("S", "other", "v");
        EXPECT_EQ(ini.GetIniKey("S", "other"), "v");
        EXPECT_TRUE(ini.hasWriteFailed());
        ini.clearWriteFailure();
        EXPECT_FALSE(ini.hasWriteFailed());
    }
}

// storedForm must predict, before the write, exactly what a read gives after it.
TEST(CIniFile, StoredFormIsWhatTheFileGivesBackAfterTheWrite) {
    // The values mix Korean, emoji, accented Latin letters, Chinese, and spaces with quotes, so
    // the file's encoding decides what is kept.
    const QString values[] = {
        u"plain"_qs,       u"<ver>1.2</ver><info>中文</info>"_qs,
        u"한국어 공지"_qs, u"emoji 😀 and ☃"_qs,
        u"€ ü ß"_qs,       u" spaced, \"quoted\" "_qs,
    };
    const struct {
        const char* name;
        QByteArray start; // nothing written yet: empty for a file with no content at all
        bool wide;
    } files[] = {
        {"ANSI", iniBytes(IniEncoding::Ansi, "[INFO]\r\nUNICODE=0\r\n"), true},
        {"empty", QByteArray(), true},
        {"UTF-16LE", iniBytes(IniEncoding::Utf16LE, "[INFO]\r\n"), true},
        {"UTF-16BE", iniBytes(IniEncoding::Utf16BE, "[INFO]\r\n"), true},
        {"UTF-8", iniBytes(IniEncoding::Utf8, "[INFO]\r\n"), true},
        {"UTF-16LE, narrow calls", iniBytes(IniEncoding::Utf16LE, "[INFO]\r\n"), false},
    };
    // For each starting file, storedForm asked before the write must equal the read after it. The
    // files are ANSI, empty, three Unicode encodings, and narrow calls on a UTF-16LE file.
    for (const auto& file : files) {
        for (const QString& value : values) {
            SCOPED_TRACE(std::string(file.name) + ": " + value.toStdString());
            TempDir dir;
            const QString path = dir.write("kaplet.cfg", file.start);
            CIniFile ini;
            ini.setIniFileName(path);
            ini.setUnicode(file.wide);
            // storedForm is asked after binding and setUnicode, since the last check shows that
            // the answer depends on the file.
            const QString predicted = ini.storedForm(value);
            ini.WriteIniKey("INFO", "UPDATE", value);
            ASSERT_FALSE(ini.hasWriteFailed());
            EXPECT_EQ(ini.GetIniKey("INFO", "UPDATE"), predicted);
        }
    }
    // And what an ANSI file cannot hold is what changes.
    TempDir dir;
    CIniFile ini;
    ini.setIniFileName(dir.write("kaplet.cfg", "[INFO]\r\n"));
    // An ANSI file turns each Korean letter into one ? and the emoji into a single ?, while the
    // Chinese text stays as it is.
    EXPECT_EQ(ini.storedForm(u"한국어 中文 😀"_qs), u"??? 中文 ?"_qs);
}
