// Game folders as they come from Windows disks and Chinese archives: a configuration file
// named in capitals, and folder and file names in GBK bytes.
#include "tests/datacheck/PakBuilder.h"
#include "tests/e2e/E2eFixture.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entriesOf(const QString& folder) {
    // Regular files only, hidden ones included, sorted by name with case sensitivity, so the
    // comparison does not depend on listing order.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

struct ConfigNameRow {
    const char* name;
    // Every other file in present gets untouched and must keep it.
    QStringList present; // the first is the one the program must use
};

class ConfigName : public E2eTest, public ::testing::WithParamInterface<ConfigNameRow> {};

} // namespace

TEST_P(ConfigName, TheFileInAnyLetterCaseIsUsedWithoutTheFirstStartQuestion) {
    const ConfigNameRow& row = GetParam();
    // UNICODE=1 content differs from the first file's ANSI configuration. If the wrong file were
    // read, the Unicode window would open instead.
    const QByteArray untouched = utf16File(QStringLiteral("[INFO]\r\nUNICODE=1\r\n"));
    for (const QString& name : row.present)
        write(name, name == row.present.first() ? variantConfig(false) : untouched);
    start();
    ASSERT_FALSE(expectWindow(ansiVariant().mainWindow).isEmpty());
    // The ANSI window with no box shows the first file was read and the first-start question
    // skipped.
    EXPECT_TRUE(XSession::instance().windows(kBoxName).isEmpty()) << "the question was asked";

    // Switching the variant must rewrite only the first file, to variantConfig(true).
    press(ansiVariant().mainWindow, QStringLiteral("alt+0"));
    ASSERT_FALSE(expectWindow(unicodeVariant().mainWindow).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return read(row.present.first()) == variantConfig(true); }, 10000))
        << decodeIni(read(row.present.first())).toStdString();
    for (const QString& other : row.present.mid(1))
        EXPECT_EQ(read(other), untouched) << other.toStdString();
    // Sorted to match entriesOf. "KAPLET.CFG" sorts before "kaplet.cfg" because 'K' has a lower
    // code than 'k'. Equality also shows no file was added, e.g. no lowercase twin beside
    // KAPLET.CFG.
    QStringList expected = row.present;
    expected.sort();
    EXPECT_EQ(entriesOf(folder()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, ConfigName,
    ::testing::Values(ConfigNameRow{"OnlyUpperCase", {QStringLiteral("KAPLET.CFG")}},
                      ConfigNameRow{"ExactNameWins",
                                    {QStringLiteral("kaplet.cfg"), QStringLiteral("KAPLET.CFG")}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// 坏目录, 坏文件 and 好文件 as a Chinese Windows writes them (code page 936).
const QByteArray kGbkFolder = "\xBB\xB5\xC4\xBF\xC2\xBC";
// Raw bytes, not valid UTF-8; they are used only through the POSIX calls below.
const QByteArray kGbkBadFile = "\xBB\xB5\xCE\xC4\xBC\xFE";
const QByteArray kGbkGoodFile = "\xBA\xC3\xCE\xC4\xBC\xFE";

// Creates or truncates with mode 0644 and makes a single write. A short write counts as failure,
// and so does a failing close.
bool writeBytes(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

// Reads in 4 KiB chunks until end of file or a read error. A file that cannot be opened gives an
// empty result, which the polling below treats as not written yet.
QByteArray readBytes(const QByteArray& path) {
    QByteArray out;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

// Names in the folder, by their bytes.
QList<QByteArray> namesIn(const QByteArray& folder) {
    // Names starting with a dot are skipped, which drops . and .. as well as hidden files. The
    // result is empty if the folder cannot be opened.
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                names << QByteArray(entry->d_name);
        }
        ::closedir(dir);
    }
    // Sorted so comparisons with a literal list do not depend on readdir order. QByteArray
    // compares bytes unsigned, so "link" sorts before the 0xBB-led folder name.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The program is started through a link, so its current directory (what getcwd gives) is the
// folder with the GBK name itself.
TEST_F(E2eTest, AGameFolderNamedInGbkStartsScansAndReportsItsGbkNamedFiles) {
    const QByteArray game = QFile::encodeName(folder()) + '/' + kGbkFolder;
    ASSERT_EQ(::mkdir(game.constData(), 0755), 0);
    // Qt cannot remove what it cannot name.
    const auto removeGame = qScopeGuard([&] {
        ::nftw(
            game.constData(),
            [](const char* path, const struct stat*, int, FTW*) { return ::remove(path), 0; }, 16,
            FTW_DEPTH | FTW_PHYS);
    });
    // rnr_bg holds a third GBK-named file, so the report must also show a path inside a subfolder.
    ASSERT_EQ(::mkdir((game + "/rnr_bg").constData(), 0755), 0);
    const QByteArray intact = PakBuilder::intact(2);
    ASSERT_TRUE(writeBytes(game + "/kaplet.cfg", variantConfig(false)));
    // The bad pak is the intact bytes with the last byte set to 0, and the good pak is intact
    // itself. Only the bad one may be listed.
    ASSERT_TRUE(
        writeBytes(game + '/' + kGbkBadFile + ".pak", setByte(intact, int(intact.size()) - 1, 0)));
    ASSERT_TRUE(writeBytes(game + '/' + kGbkGoodFile + ".pak", intact));
    ASSERT_TRUE(writeBytes(game + "/rnr_bg/" + kGbkBadFile + ".t8n", "abcd"));
    const QString link = folder() + QStringLiteral("/link");
    // The relative target resolves beside the link, so link leads to game.
    ASSERT_EQ(::symlink(kGbkFolder.constData(), QFile::encodeName(link).constData()), 0);

    AppRun run(binDir(), link, home() + QStringLiteral("/home"));
    const QString main = run.waitWindow(ansiVariant().mainWindow);
    ASSERT_FALSE(main.isEmpty()) << "program output: " << run.output().toStdString();
    // kaplet.cfg is present, so no question and no error may show.
    EXPECT_TRUE(XSession::instance().windows(kBoxName).isEmpty()) << "an error or a question";
    press(ansiVariant().mainWindow, QStringLiteral("alt+1"));
    ASSERT_FALSE(run.waitWindow(ansiVariant().checkWindow).isEmpty());
    press(ansiVariant().checkWindow, QStringLiteral("alt+1"));

    QByteArray report;
    // Presses alt+3 in the check window, then polls game for 2 s for a file whose name begins with
    // "result". This repeats for up to 60 s. The outcome is not asserted: an empty report fails
    // the comparison below.
    waitUntil(
        [&] {
            press(ansiVariant().checkWindow, QStringLiteral("alt+3"));
            waitUntil(
                [&] {
                    for (const QByteArray& name : namesIn(game)) {
                        if (name.startsWith("result"))
                            report = readBytes(game + '/' + name);
                    }
                    return !report.isEmpty();
                },
                2000);
            return !report.isEmpty();
        },
        60000);
    XSession::instance().shot(XSession::instance().windows(ansiVariant().checkWindow).value(0),
                              QStringLiteral("check-gbk-names"));
    // The expected report lists both damaged files by the names given in the byte constants'
    // comment, the subfolder one with its rnr_bg/ prefix, with CRLF line ends. The good pak is
    // absent.
    EXPECT_EQ(report, utf16File(QStringLiteral("检测到的损坏的PAK文件列表:\r\n"
                                               "坏文件.pak (文件已损坏)\r\n"
                                               "rnr_bg/坏文件.t8n (文件已损坏)\r\n")))
        << decodeIni(report).toStdString();
    // The configuration stayed the one file in the folder; nothing went to a lossy twin.
    EXPECT_EQ(readBytes(game + "/kaplet.cfg"), variantConfig(false));
    // Only the link and the GBK folder exist in folder(): no twin under a converted name was
    // created.
    EXPECT_EQ(namesIn(QFile::encodeName(folder())), QList<QByteArray>({"link", kGbkFolder}));
    // The program is still running after the scan and the report.
    EXPECT_TRUE(run.isRunning());
}
