// R8Ired --check as a script runs it: the built executable, with no display at all, its
// standard streams and exit status read from outside, the game folder compared byte for byte
// and time for time before and after.
#include "datacheck/CheckReport.h"
#include "tests/datacheck/PakBuilder.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <iostream>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The intact archive that every row counts as undamaged. kBad is the same bytes with the last one
// set to zero, which the program reports as damaged.
const QByteArray kGood = PakBuilder::intact(3);
const QByteArray kBad = setByte(PakBuilder::intact(3), PakBuilder::intact(3).size() - 1, 0);
// 游戏 in GBK: a name from an archive made on Chinese Windows.
const QByteArray kGbkName("\xD3\xCE\xCF\xB7.pak", 8);

// R8_BIN_DIR in the environment overrides the build-time default, so the tests can run against an
// executable elsewhere.
QString binDir() {
    const QString dir = qEnvironmentVariable("R8_BIN_DIR");
    return dir.isEmpty() ? QStringLiteral(R8_DEFAULT_BIN_DIR) : dir;
}

// One finished run as finish fills it. started stays true unless the process failed to start, and
// status only means something when crashed is false.
struct Finished {
    int status = -1;
    bool started = true;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// No display of any kind: a program that reached for one would fail here.
QProcessEnvironment headlessEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    // C.UTF-8 gives the English messages and the UTF-8 output the rows compare against;
    // runInLocale overrides both for the locale tests.
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    return env;
}

void startProgram(QProcess& process, const QString& workingFolder, const QList<QByteArray>& args,
                  bool asOrdinaryUser) {
    QStringList list;
    for (const QByteArray& arg : args)
        list << QFile::decodeName(arg);
    process.setProgram(binDir() + "/R8Ired");
    process.setArguments(list);
    process.setWorkingDirectory(workingFolder);
    process.setProcessEnvironment(headlessEnvironment());
    if (asOrdinaryUser) {
        // Runs in the child between fork and exec. Groups are dropped and the group id set before
        // the user id, because after setuid the process could no longer change them. Any failure
        // exits with 99, which outOfNobodysReach reads as a skip.
        process.setChildProcessModifier([] {
            // The tests run as root, whom permissions do not stop.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(99);
        });
    }
    process.start();
}

Finished finish(QProcess& process) {
    Finished run;
    // Waits up to a minute, then kills the process; the second wait reaps it, and a killed run
    // shows as crashed.
    if (!process.waitForFinished(60000))
        process.kill();
    process.waitForFinished();
    run.started = process.error() != QProcess::FailedToStart;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The build tree may lie where the user "nobody" cannot reach it (under /root): the program
// does not start then (99 from the switch, 127 from the loader), which says nothing about it.
bool outOfNobodysReach(const Finished& run) {
    return !run.started || run.status == 99 || run.status == 127;
}

Finished runCheck(const QString& workingFolder, const QList<QByteArray>& args,
                  bool asOrdinaryUser = false) {
    QProcess process;
    startProgram(process, workingFolder, args, asOrdinaryUser);
    return finish(process);
}

// Everything under a folder as it is on disk: each entry's kind, mode, bytes, and its
// modification and change times to the nanosecond.
using Snapshot = std::map<QByteArray, QByteArray>;

// Walks with lstat, so a symbolic link is recorded as a link and never followed. Reading a file
// changes only its access time, which the record leaves out, so taking a snapshot does not alter
// the next one. Entries that cannot be stated and folders that cannot be opened are left out
// silently.
void snapshotInto(const QByteArray& folder, const QByteArray& relative, Snapshot& out) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        // Mode in octal, then modification and change times as seconds.nanoseconds. A chmod, a
        // write or even a touch on any entry therefore shows as a difference.
        QByteArray record = QByteArray::number(st.st_mode, 8) + ' ' +
                            QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
                            QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' +
                            QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
                            QByteArray::number(qint64(st.st_ctim.tv_nsec));
        if (S_ISREG(st.st_mode)) {
            QFile file(QFile::decodeName(path));
            if (file.open(QIODevice::ReadOnly))
                record += ' ' + file.readAll().toHex();
        }
        // Keys are paths relative to the snapshot's folder, such as "rnr_bg/b.t8n". The folder
        // itself has no key, so changes to its own times are not seen. std::map orders the keys,
        // so readdir's order does not matter.
        out[relative + name] = record;
        if (S_ISDIR(st.st_mode))
            snapshotInto(path, relative + name + '/', out);
    }
    ::closedir(dir);
}

Snapshot snapshot(const QString& folder) {
    Snapshot out;
    snapshotInto(QFile::encodeName(folder), {}, out);
    return out;
}

// The summary as an English locale reads it.
QByteArray summary(int files, int damaged, int unrecognised, int folders) {
    // summary(5, 2, 0, 0) gives "Checked 5 files: 2 damaged, 0 with unrecognised names, 0
    // unreadable folders" and a newline.
    return QStringLiteral(
               "Checked %1 files: %2 damaged, %3 with unrecognised names, %4 unreadable folders\n")
        .arg(files)
        .arg(damaged)
        .arg(unrecognised)
        .arg(folders)
        .toUtf8();
}

// By bytes: Qt would replace the bytes of a name that is not UTF-8.
void writeBytes(const QString& folder, const QByteArray& name, const QByteArray& bytes) {
    // O_EXCL makes an existing name a failure. An ASSERT here returns only from writeBytes, so a
    // caller checks HasFatalFailure itself, as the row loop does.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// The folder a row runs on, built in code. "@" in an argument is the folder's path.
struct CheckRow {
    const char* name;
    std::function<void(const TempDir&)> build;
    QList<QByteArray> args;
    QByteArray out;
    QByteArray err; // the whole of standard error, or a piece of it when errPart
    // The expected exit status: the rows use 0 for a clean check, 1 when something was reported
    // and 2 when the check could not run or the command line was wrong.
    int status;
    bool errPart = false;
    // Runs the program as id 65534 through startProgram, and makes the row loop skip rather than
    // fail when that user cannot start it.
    bool asOrdinaryUser = false;
    bool fromInside = false; // started in the folder itself
};

// Three data files, one in the top folder and one in each data folder, all intact. kaplet.cfg and
// notes.txt are not counted, which is why the intact row expects summary(3, 0, 0, 0).
void intactFolder(const TempDir& dir) {
    dir.write("kaplet.cfg", "[INFO]\r\nUNICODE=1\r\n");
    dir.write("a.pak", kGood);
    dir.write("notes.txt", "not a data file");
    dir.write("rnr_bg/b.t8n", kGood);
    dir.write("rnr_music/c.pak", kGood);
}

// Adds a damaged z.t8n, an x.pak cut to 8 bytes and UPPER.PAK: five counted files, two of them
// damaged, as summary(5, 2, 0, 0) says.
void damagedFolder(const TempDir& dir) {
    intactFolder(dir);
    dir.write("z.t8n", kBad);
    dir.write("rnr_bg/x.pak", truncateTo(kGood, 8));
    dir.write("rnr_music/UPPER.PAK", kBad); // not a data file: the test is case-sensitive
}

TEST(CheckCommand, ListsWhatTheCheckWindowListsAndTouchesNothing) {
    const CheckRow rows[] = {
        {"IntactFiles", intactFolder, {"--check", "@"}, "检测完毕\n", summary(3, 0, 0, 0), 0},
        {"DamagedFilesInEachFolder",
         damagedFolder,
         {"--check", "@"},
         "z.t8n (文件已损坏)\nrnr_bg/x.pak (文件已损坏)\n检测完毕\n",
         summary(5, 2, 0, 0),
         1},
        {"HiddenAndNotRegularNamesAreUnrecognised",
         [](const TempDir& dir) {
             intactFolder(dir);
             dir.write("rnr_bg/.hidden.pak", kGood);
             // A named pipe with a data file's name counts as an unrecognised name, as does the
             // hidden file: five files counted, two unrecognised.
             ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("rnr_music/pipe.t8n")), 0644), 0);
         },
         {"--check", "@"},
         "rnr_bg/.hidden.pak (文件名不可识别)\nrnr_music/pipe.t8n (文件名不可识别)\n检测完毕\n",
         summary(5, 0, 2, 0),
         1},
        {"UnreadableSubfolderAsOrdinaryUser",
         [](const TempDir& dir) {
             damagedFolder(dir);
             // The game folder stays enterable for the ordinary user, while rnr_bg can be neither
             // listed nor entered. Its two files drop out, so a.pak, c.pak and z.t8n are counted,
             // and z.t8n is the damaged one.
             ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0755), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(dir.file("rnr_bg")), 0), 0);
         },
         {"--check", "@"},
         "z.t8n (文件已损坏)\nrnr_bg/ (文件夹无法读取)\n检测完毕\n",
         summary(3, 1, 0, 1),
         1,
         false,
         true},
        {"GbkAndControlCharacterNames",
         [](const TempDir& dir) {
             // The expected output lists the three damaged names in byte order ('b', then 'l',
             // then 0xD3), each in $'' quoting. The tab name is intact and so not listed.
             writeBytes(dir.path(), kGbkName, kBad);
             writeBytes(dir.path(), "line\nbreak.pak", kBad);
             writeBytes(dir.path(), "bell\a\x1b[2J.t8n", kBad);
             writeBytes(dir.path(), "tab\there.pak", kGood);
         },
         {"--check", "@"},
         "$'bell\\a\\e[2J.t8n' (文件已损坏)\n$'line\\nbreak.pak' (文件已损坏)\n"
         // CF B7 alone would read as U+03F7: a name that is not UTF-8 is bytes throughout.
         "$'\\xd3\\xce\\xcf\\xb7.pak' (文件已损坏)\n检测完毕\n",
         summary(4, 3, 0, 0),
         1},
        {"NoGameFolder",
         [](const TempDir& dir) {
             dir.write("readme.txt", "x");
             dir.write("rnr_other/a.pak", kBad); // not a data folder: not looked into
         },
         {"--check", "@"},
         "",
         "@: not a game folder (no kaplet.cfg and no data files).\n",
         2},
        {"NoGameFolderPrintsNoJson",
         [](const TempDir& dir) { dir.write("readme.txt", "x"); },
         {"--check", "--json", "@"},
         "",
         "@: not a game folder (no kaplet.cfg and no data files).\n",
         2},
        {"GameFolderWithoutDataFiles",
         [](const TempDir& dir) { dir.write("KAPLET.CFG", "x"); },
         {"--check", "@"},
         "检测完毕\n",
         summary(0, 0, 0, 0),
         0},
        {"OnlyAnEmptyDataFolder",
         [](const TempDir& dir) { ASSERT_TRUE(QDir().mkpath(dir.file("Rnr_Music"))); },
         {"--check", "@"},
         "检测完毕\n",
         summary(0, 0, 0, 0),
         0},
        {"OnlyADataFileInCapitals",
         [](const TempDir& dir) { dir.write("A.PAK", kBad); },
         {"--check", "@"},
         "检测完毕\n",
         summary(0, 0, 0, 0),
         0},
        {"NoFolderMeansTheCurrentFolder",
         damagedFolder,
         {"--check"},
         "z.t8n (文件已损坏)\nrnr_bg/x.pak (文件已损坏)\n检测完毕\n",
         summary(5, 2, 0, 0),
         1,
         false,
         false,
         true},
        {"MissingFolder",
         intactFolder,
         {"--check", "@/no such folder"},
         "",
         "R8Ired: cannot check '@/no such folder': 路径不存在\n",
         2},
        {"FileInsteadOfFolder",
         intactFolder,
         {"--check", "--", "@/a.pak"},
         "",
         "R8Ired: cannot check '@/a.pak': 路径中的一部分不是文件夹\n",
         2},
        {"EscapeSequencesInTheFolderAreQuoted",
         intactFolder,
         {"--check", "@/\x1b]0;owned\a\x1b[2J"},
         "",
         "R8Ired: cannot check $'@/\\e]0;owned\\a\\e[2J': 路径不存在\n",
         2},
        {"BehindAParentNobodyMayEnter",
         [](const TempDir& dir) {
             intactFolder(dir);
             // Mode 0700 lets the ordinary user neither list nor pass through the game folder, so
             // naming rnr_bg inside it fails before any check.
             ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0700), 0);
         },
         {"--check", "@/rnr_bg"},
         "",
         "R8Ired: cannot check '@/rnr_bg': 权限不足\n",
         2,
         false,
         true},
        {"AGameFolderNobodyMayListIsReportedNotRefused",
         [](const TempDir& dir) {
             damagedFolder(dir);
             // Mode 0711 lets the ordinary user pass through but not list. The top folder is
             // reported as "./", yet the data folders are still checked, and b.t8n, x.pak and
             // c.pak are the three files counted.
             ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0711), 0);
         },
         {"--check", "@"},
         "./ (文件夹无法读取)\nrnr_bg/x.pak (文件已损坏)\n检测完毕\n",
         summary(3, 1, 0, 1),
         1,
         false,
         true},
        {"SaveWithoutCheck",
         intactFolder,
         {"--save", "@"},
         "",
         "--save goes with --check",
         2,
         true},
        {"JsonWithoutCheck",
         intactFolder,
         {"@", "--json"},
         "",
         "--json goes with --check",
         2,
         true},
        {"CheckWithChooser",
         intactFolder,
         {"--check", "--choose-folder"},
         "",
         "does not go with --check",
         2,
         true},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh TempDir. The build lambda's ASSERTs return only from the lambda,
        // hence the HasFatalFailure check, which ends the whole test.
        TempDir dir;
        row.build(dir);
        if (::testing::Test::HasFatalFailure())
            return;
        const QByteArray path = QFile::encodeName(dir.path());
        QList<QByteArray> args;
        // arg is taken by value, so the rows keep their "@" placeholders.
        for (QByteArray arg : row.args)
            args << arg.replace("@", path);
        const Snapshot before = snapshot(dir.path());

        const Finished run =
            runCheck(row.fromInside ? dir.path() : QDir::tempPath(), args, row.asOrdinaryUser);
        // The second snapshot is taken before rnr_bg gets mode 0755 back. That happens before any
        // skip, so no row leaves a folder of mode 0 behind.
        const Snapshot after = snapshot(dir.path());
        ::chmod(QFile::encodeName(dir.file("rnr_bg")), 0755);

        if (row.asOrdinaryUser && outOfNobodysReach(run)) {
            std::cerr << "skipped: the program cannot run as an ordinary user here\n";
            continue;
        }
        // A crash ends the whole test, not just the row. Otherwise status, output and error are
        // compared, with "@" in the expected error replaced by the same path.
        ASSERT_FALSE(run.crashed) << run.err.toStdString();
        EXPECT_EQ(run.status, row.status) << run.err.toStdString();
        EXPECT_EQ(run.out.toStdString(), row.out.toStdString());
        const QByteArray err = QByteArray(row.err).replace("@", path);
        if (row.errPart)
            EXPECT_TRUE(run.err.contains(err)) << run.err.toStdString();
        else
            EXPECT_EQ(run.err.toStdString(), err.toStdString());
        // Compares every entry's mode, times and bytes, so not even a touch of a file goes
        // unnoticed.
        EXPECT_TRUE(after == before) << "the game folder changed";
    }
}

// The report written with --save is the one the check window saves after the same scan.
TEST(CheckCommand, SaveWritesTheWindowsReportAndNamesItOnStandardError) {
    TempDir dir;
    damagedFolder(dir);
    // Taken before the run, so every entry's record can be compared with the state after it.
    Snapshot before = snapshot(dir.path());

    const Finished run =
        runCheck(QDir::tempPath(), {"--check", "--save", QFile::encodeName(dir.path())});

    ASSERT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_EQ(run.out, "z.t8n (文件已损坏)\nrnr_bg/x.pak (文件已损坏)\n检测完毕\n");
    // The report is the one new file in the game folder whose name matches result*.txt.
    const QStringList reports = QDir(dir.path()).entryList({"result*.txt"}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(run.err, summary(5, 2, 0, 0) + "结果已保存至 " + reports[0].toUtf8() + "\n");

    // The expected report is the byte order mark FF FE, then each line of checkReportLines with
    // CRLF, copied from QString's own UTF-16 units.
    QByteArray expected("\xFF\xFE", 2);
    for (const QString& line :
         checkReportLines({"z.t8n (文件已损坏)", "rnr_bg/x.pak (文件已损坏)"}, false)) {
        const QString withEnd = line + "\r\n";
        expected.append(reinterpret_cast<const char*>(withEnd.utf16()), withEnd.size() * 2);
    }
    EXPECT_EQ(dir.read(reports[0]), expected);

    // Besides the report, nothing else changed but the folder's own times.
    Snapshot after = snapshot(dir.path());
    // Iterating over after with before[name] catches new entries too, because operator[] gives an
    // empty record for a name that before lacks. The folder's own times, which the report changes,
    // have no key.
    after.erase(reports[0].toUtf8());
    for (auto& [name, record] : after)
        EXPECT_EQ(record, before[name]) << name.toStdString();
}

TEST(CheckCommand, AListThatCannotBeWrittenIsAFailure) {
    TempDir dir;
    damagedFolder(dir);
    QProcess process;
    // Every write to /dev/full fails with ENOSPC, so the listing cannot be written, and status 2
    // is expected even though damage was found.
    process.setStandardOutputFile("/dev/full");
    startProgram(process, QDir::tempPath(), {"--check", QFile::encodeName(dir.path())}, false);
    const Finished run = finish(process);
    ASSERT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("cannot write standard output")) << run.err.toStdString();
}

TEST(CheckCommand, JsonParsesBackWithEveryEntryAndTheBytesOfNamesThatAreNotUtf8) {
    TempDir dir;
    damagedFolder(dir);
    // Nine counted files: five from damagedFolder, the three written here and .h.t8n. Five are
    // damaged and .h.t8n is unrecognised, which is what summary(9, 5, 1, 0) states.
    writeBytes(dir.path(), kGbkName, kBad);
    writeBytes(dir.path(), "ctl\x01.pak", kBad);
    // Bytes that are neither UTF-8 nor GBK still come out as valid UTF-8.
    writeBytes(dir.path(), "odd\xFF\x80.pak", kBad);
    dir.write("rnr_music/.h.t8n", kGood);

    const Finished run =
        runCheck(QDir::tempPath(), {"--check", "--json", QFile::encodeName(dir.path())});

    ASSERT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_EQ(run.err, summary(9, 5, 1, 0));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(run.out);
    EXPECT_FALSE(utf8.hasError()) << "not valid UTF-8";
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    const QJsonObject object = document.object();
    EXPECT_EQ(object.value("folder").toString(), dir.path());
    EXPECT_EQ(object.value("filesChecked").toInt(), 9);
    // An uninterrupted run reports stopped as false.
    EXPECT_EQ(object.value("stopped"), QJsonValue(false));

    struct Expected {
        QString subfolder, name, verdict, hex;
    };
    // How code page 936 reads the odd bytes is its own business: the name is not compared.
    const Expected expected[] = {
        {"", "ctl\x01.pak", "damaged", ""},  {"", "", "damaged", "6f6464ff802e70616b"},
        {"", "z.t8n", "damaged", ""},        {"", "游戏.pak", "damaged", "d3cecfb72e70616b"},
        {"rnr_bg/", "x.pak", "damaged", ""}, {"rnr_music/", ".h.t8n", "unrecognised", ""},
    };
    // Entries come in byte order of subfolder, then name. In the top folder that is "ctl" (0x63),
    // "odd" (0x6F), "z" (0x7A), then the name starting with 0xD3; rnr_bg comes before rnr_music.
    const QJsonArray entries = object.value("entries").toArray();
    ASSERT_EQ(entries.size(), std::size(expected)) << text.toStdString();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        const QJsonObject entry = entries[i].toObject();
        EXPECT_EQ(entry.value("subfolder").toString(), expected[i].subfolder);
        if (!expected[i].name.isEmpty()) {
            EXPECT_EQ(entry.value("name").toString(), expected[i].name);
        }
        EXPECT_EQ(entry.value("verdict").toString(), expected[i].verdict);
        // nameHex is present exactly for the names that are not UTF-8. For the others the absent
        // key reads as an empty string, which matches the empty hex.
        EXPECT_EQ(entry.contains("nameHex"), !expected[i].hex.isEmpty());
        EXPECT_EQ(entry.value("nameHex").toString(), expected[i].hex);
    }
}

TEST(CheckCommand, AnUnreadableFolderIsAJsonEntryOfItsOwn) {
    TempDir dir;
    intactFolder(dir);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("rnr_music")), 0), 0);
    const Finished run =
        runCheck(QDir::tempPath(), {"--check", "--json", QFile::encodeName(dir.path())}, true);
    ::chmod(QFile::encodeName(dir.file("rnr_music")), 0755);
    // rnr_music gets its mode back before the skip check, so a skipped run leaves no folder of
    // mode 0 behind.
    if (outOfNobodysReach(run))
        GTEST_SKIP() << "the program cannot run as an ordinary user here";
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    const QJsonArray entries = QJsonDocument::fromJson(run.out).object().value("entries").toArray();
    // With only intact files in it, the unreadable folder is the single entry.
    ASSERT_EQ(entries.size(), 1) << run.out.toStdString();
    EXPECT_EQ(entries[0].toObject().value("subfolder").toString(), "rnr_music/");
    EXPECT_EQ(entries[0].toObject().value("verdict").toString(), "folder-unreadable");
}

// Bit n-1 of SigCgt in /proc/PID/status: the program has its own handler for signal n, so a
// signal sent now stops the scan instead of killing the process.
bool catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // SigCgt is a hexadecimal mask: SIGINT (2) is bit 1 and SIGTERM (15) is bit 14.
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Thousands of links to one file with a large directory: a scan that takes seconds.
constexpr int kSlowLinks = 4000;
void slowFolder(const TempDir& dir) {
    PakBuilder big;
    big.filler(64);
    const std::int32_t directory = big.here();
    // A trailer that points at 100000 zero entries makes 0001.pak slow to check, and the hard
    // links repeat it many times over.
    constexpr int kEntries = 100000;
    for (int i = 0; i < kEntries; ++i)
        big.entry(0, 0, 0);
    // "0000 bad.pak" sorts first, so a stopped scan has already reported it.
    dir.write("0000 bad.pak", kBad);
    const QString target = dir.write("0001.pak", big.trailer(directory, kEntries).bytes());
    // Links 0002.pak to 3999.pak, zero-padded to four digits. With 0000 and 0001 the top folder
    // holds kSlowLinks = 4000 files, and rnr_bg/bad.pak makes 4001 for a full scan.
    for (int i = 2; i < kSlowLinks; ++i) {
        const QString link = dir.file(QStringLiteral("%1.pak").arg(i, 4, 10, QChar('0')));
        ASSERT_EQ(::link(QFile::encodeName(target), QFile::encodeName(link)), 0);
    }
    dir.write("rnr_bg/bad.pak", kBad);
}

// Waits until the program has taken its signals over (SIGTERM stays caught in every case).
bool waitForHandlers(qint64 pid) {
    QElapsedTimer waited;
    waited.start();
    // Polls every millisecond for up to 30 seconds. Either signal counts, because the ignored one
    // never shows as caught.
    while (!catches(pid, SIGTERM) && !catches(pid, SIGINT) && waited.elapsed() < 30000)
        QThread::msleep(1);
    return catches(pid, SIGTERM) || catches(pid, SIGINT);
}

TEST(CheckCommand, SigintAndSigtermStopTheScanAtItsNextFileAndPrintWhatWasFound) {
    TempDir dir;
    slowFolder(dir);
    if (::testing::Test::HasFatalFailure())
        return;

    const struct {
        const char* name;
        int signal;
        int status;
    } rows[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess process;
        startProgram(process, QDir::tempPath(), {"--check", QFile::encodeName(dir.path())}, false);
        ASSERT_TRUE(process.waitForStarted());
        const qint64 pid = process.processId();
        QElapsedTimer waited;
        waited.start();
        // Until the handler is installed, the default action would kill the process, and the
        // crashed check would then fail.
        while (!catches(pid, row.signal) && waited.elapsed() < 30000)
            QThread::msleep(1);
        ASSERT_TRUE(catches(pid, row.signal)) << "the program never took the signal over";
        // A short pause lets the scan get past its first file before the signal arrives.
        QThread::msleep(100);
        ASSERT_EQ(::kill(pid_t(pid), row.signal), 0);
        const Finished run = finish(process);

        ASSERT_FALSE(run.crashed) << "ended by the signal instead of stopping the scan";
        EXPECT_EQ(run.status, row.status);
        // The entry found before the stop, no entry of the folders after it, and the close.
        EXPECT_EQ(run.out, "0000 bad.pak (文件已损坏)\n检测被中断\n");
        // The number after "Checked " in the summary, which must lie strictly between none and the
        // full count.
        const QByteArray count = run.err.mid(run.err.indexOf("Checked ") + 8).split(' ').value(0);
        EXPECT_GT(count.toInt(), 0) << run.err.toStdString();
        EXPECT_LT(count.toInt(), kSlowLinks) << "the scan ran to its end before the signal";
        EXPECT_TRUE(run.err.endsWith(" damaged, 0 with unrecognised names, 0 unreadable folders\n"))
            << run.err.toStdString();
    }
}

// Started with the signal ignored, as nohup or a shell's background job starts it: the signal
// stays ignored and the scan runs to its end; the other signal is still caught.
TEST(CheckCommand, ASignalIgnoredAtStartStaysIgnored) {
    TempDir dir;
    slowFolder(dir);
    if (::testing::Test::HasFatalFailure())
        return;
    const struct {
        const char* name;
        int ignored;
        int other;
    } rows[] = {{"SIGINT ignored", SIGINT, SIGTERM}, {"SIGTERM ignored", SIGTERM, SIGINT}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess process;
        process.setProgram(binDir() + "/R8Ired");
        process.setArguments({"--check", dir.path()});
        process.setProcessEnvironment(headlessEnvironment());
        const int ignored = row.ignored;
        // Set in the child before exec. An ignored disposition survives exec, so the program
        // starts with the signal already ignored.
        process.setChildProcessModifier([ignored] { ::signal(ignored, SIG_IGN); });
        process.start();
        ASSERT_TRUE(process.waitForStarted());
        const qint64 pid = process.processId();
        ASSERT_TRUE(waitForHandlers(pid));
        EXPECT_FALSE(catches(pid, row.ignored));
        EXPECT_TRUE(catches(pid, row.other));
        QThread::msleep(100);
        ASSERT_EQ(::kill(pid_t(pid), row.ignored), 0);
        const Finished run = finish(process);
        ASSERT_FALSE(run.crashed);
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        EXPECT_EQ(run.out, "0000 bad.pak (文件已损坏)\nrnr_bg/bad.pak (文件已损坏)\n检测完毕\n");
        // kSlowLinks + 1 = 4001 files were checked, so the ignored signal stopped nothing.
        EXPECT_EQ(run.err, summary(kSlowLinks + 1, 2, 0, 0));
    }
}

} // namespace

namespace {

// Each data folder found in several letter cases is checked under its own real name, in
// byte order of the names; the JSON names them the same way.
TEST(CheckCommand, EveryLetterCaseTwinOfADataFolderIsCheckedByItsOwnName) {
    TempDir dir;
    dir.write("kaplet.cfg", "");
    // Rnr_Bg and RNR_BG are separate folders on a case-sensitive file system. Byte order puts
    // "RNR_BG" ('N' 0x4E) before "Rnr_Bg" ('n' 0x6E), and both before "rnr_MUSIC".
    dir.write("Rnr_Bg/b.pak", kBad);
    dir.write("RNR_BG/a.pak", kBad);
    dir.write("RNR_BG/ok.pak", kGood);
    dir.write("rnr_MUSIC/c.t8n", kBad);
    const QByteArray path = QFile::encodeName(dir.path());

    const Finished run = runCheck(QDir::tempPath(), {"--check", path});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_EQ(run.out, "RNR_BG/a.pak (文件已损坏)\nRnr_Bg/b.pak (文件已损坏)\n"
                       "rnr_MUSIC/c.t8n (文件已损坏)\n检测完毕\n");
    // Four counted files, three of them damaged; RNR_BG/ok.pak is the intact one.
    EXPECT_EQ(run.err, summary(4, 3, 0, 0));

    const Finished json = runCheck(QDir::tempPath(), {"--check", "--json", path});
    QStringList subfolders;
    for (const QJsonValue& entry :
         QJsonDocument::fromJson(json.out).object().value("entries").toArray())
        subfolders << entry.toObject().value("subfolder").toString();
    EXPECT_EQ(subfolders, QStringList({"RNR_BG/", "Rnr_Bg/", "rnr_MUSIC/"}));
}

// The folder argument means what the kernel makes of it, as for cd -P and ls: "other/lnk/.."
// with lnk leading into game/ is game/, not other/.
TEST(CheckCommand, TheKernelResolvesTheFolderArgument) {
    TempDir dir;
    dir.write("game/kaplet.cfg", "");
    dir.write("game/bad.pak", kBad);
    dir.write("game/rnr_bg/ok.pak", kGood);
    dir.write("other/kaplet.cfg", "");
    dir.write("other/good.pak", kGood);
    // other/lnk points to game/rnr_bg, so other/lnk/.. is game/. The expected output names game's
    // bad.pak and never other's good.pak.
    ASSERT_EQ(::symlink("../game/rnr_bg", QFile::encodeName(dir.file("other/lnk"))), 0);

    // Started in the TempDir, so the relative argument starts from there.
    const Finished run = runCheck(dir.path(), {"--check", "other/lnk/.."});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_EQ(run.out, "bad.pak (文件已损坏)\n检测完毕\n");

    const Finished json = runCheck(dir.path(), {"--check", "--json", "other/lnk/.."});
    EXPECT_EQ(QJsonDocument::fromJson(json.out).object().value("folder").toString(),
              QDir(dir.file("game")).canonicalPath());
}

// A current folder deeper than PATH_MAX: the check with no folder, and with a relative one,
// reaches it.
TEST(CheckCommand, AFolderDeeperThanPathMaxIsCheckedFromTheCurrentFolder) {
    TempDir dir;
    const QByteArray part(200, 'd');
    constexpr int kDepth = 24; // 24 * 201 bytes: past PATH_MAX (4096)
    // Built with mkdirat and openat, from descriptor to descriptor, because no path to these
    // folders fits in PATH_MAX.
    int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdirat(fd, part.constData(), 0755), 0);
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ASSERT_EQ(::mkdirat(fd, "game", 0755), 0);
    const auto put = [fd](const char* name, const QByteArray& bytes) {
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, bytes.constData(), std::size_t(bytes.size())), bytes.size());
        ::close(file);
    };
    put("game/kaplet.cfg", "");
    put("game/bad.pak", kBad);
    // deep stays open for both runs. The child enters it with fchdir, and exit status 98 marks a
    // failed fchdir.
    const int deep = fd;

    for (const QList<QByteArray>& args :
         {QList<QByteArray>{"--check", "game"}, QList<QByteArray>{"--check", "--json", "game"}}) {
        QProcess process;
        process.setProgram(binDir() + "/R8Ired");
        QStringList list;
        for (const QByteArray& arg : args)
            list << QString::fromUtf8(arg);
        process.setArguments(list);
        process.setProcessEnvironment(headlessEnvironment());
        // The current folder is entered by descriptor: no path can name it.
        process.setChildProcessModifier([deep] {
            if (::fchdir(deep) != 0)
                ::_exit(98);
        });
        process.start();
        const Finished run = finish(process);
        ASSERT_FALSE(run.crashed);
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        if (args.contains("--json")) {
            const QJsonArray entries =
                QJsonDocument::fromJson(run.out).object().value("entries").toArray();
            ASSERT_EQ(entries.size(), 1) << run.out.toStdString();
            EXPECT_EQ(entries[0].toObject().value("name").toString(), "bad.pak");
        } else {
            EXPECT_EQ(run.out, "bad.pak (文件已损坏)\n检测完毕\n");
        }
    }
    ::close(deep);
    // Too deep for removal by path: rm works by descriptors.
    QProcess::execute("rm", {"-rf", dir.file(QString::fromLatin1(part))});
}

} // namespace

namespace {

// Chinese locales in a folder of the build tree, made once with localedef: the test machine
// need not have them installed. Empty when they cannot be made.
QString privateLocales() {
    // Built once per test process. A locale whose LC_CTYPE already exists is reused, and localedef
    // gets up to five minutes per locale.
    static const QString folder = [] {
        const QString dir = binDir() + "/../test-locales";
        for (const char* charset : {"UTF-8", "GB18030"}) {
            const QString name = QStringLiteral("zh_CN.%1").arg(QLatin1String(charset));
            if (QFile::exists(dir + '/' + name + "/LC_CTYPE"))
                continue;
            QDir().mkpath(dir);
            QProcess localedef;
            localedef.start("localedef",
                            {"-i", "zh_CN", "-f", QLatin1String(charset), dir + '/' + name});
            // Any failure gives an empty string, which the locale tests take as their reason to
            // skip.
            if (!localedef.waitForFinished(300000) ||
                !QFile::exists(dir + '/' + name + "/LC_CTYPE"))
                return QString();
        }
        return dir;
    }();
    return folder;
}

Finished runInLocale(const QString& workingFolder, const QList<QByteArray>& args,
                     const QString& locale) {
    QProcess process;
    QStringList list;
    for (const QByteArray& arg : args)
        list << QFile::decodeName(arg);
    QProcessEnvironment env = headlessEnvironment();
    // LOCPATH points the C library at the private locales.
    env.insert("LOCPATH", privateLocales());
    env.insert("LC_ALL", locale);
    env.insert("LANG", locale);
    process.setProgram(binDir() + "/R8Ired");
    process.setArguments(list);
    process.setWorkingDirectory(workingFolder);
    process.setProcessEnvironment(env);
    process.start();
    return finish(process);
}

QString strictly(const char* charset, const QByteArray& bytes, bool* ok) {
    QStringDecoder decoder(charset);
    // One decode of all the bytes. hasError then says whether any of them was invalid in that
    // charset, and ok reports that.
    const QString text = decoder.decode(bytes);
    *ok = !decoder.hasError();
    return text;
}

// Under a GB18030 locale everything but the JSON is GB18030: the texts, the summary, and
// names, whose characters it holds; a name whose bytes are no UTF-8 text is quoted, and the
// shell of that locale reads the quoted form back to the exact bytes.
TEST(CheckCommand, UnderAGb18030LocaleTheOutputIsGb18030) {
    if (privateLocales().isEmpty())
        GTEST_SKIP() << "localedef cannot make zh_CN.GB18030 here";
    TempDir dir;
    dir.write("kaplet.cfg", "");
    // Three names: one the locale can write as characters, one in GBK bytes that are not UTF-8,
    // and one with a control character. The last two are expected to be quoted.
    dir.write("游戏.pak", kBad);
    writeBytes(dir.path(), kGbkName, kBad);
    writeBytes(dir.path(), "ctl\x01.pak", kBad);

    const Finished run =
        runInLocale(QDir::tempPath(), {"--check", QFile::encodeName(dir.path())}, "zh_CN.GB18030");
    ASSERT_FALSE(run.crashed);
    EXPECT_EQ(run.status, 1);
    bool ok = false;
    const QString out = strictly("GB18030", run.out, &ok);
    EXPECT_TRUE(ok) << run.out.toHex().toStdString();
    QStringList lines = out.split('\n');
    // The output ends with a newline, so splitting leaves an empty last element, and the closing
    // line comes just before it.
    ASSERT_EQ(lines.takeLast(), "");
    ASSERT_EQ(lines.takeLast(), "检测完毕");
    // Sorted because only the set of entries is checked here. After sorting, the quoted name
    // starting with '$' (0x24) is lines[0].
    lines.sort();
    EXPECT_EQ(lines, QStringList({"$'\\xd3\\xce\\xcf\\xb7.pak' (文件已损坏)",
                                  "$'ctl\\x01.pak' (文件已损坏)", "游戏.pak (文件已损坏)"}));
    EXPECT_EQ(strictly("GB18030", run.err, &ok),
              "共检查 3 个文件: 3 个已损坏, 0 个文件名不可识别, 0 个文件夹无法读取\n");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(run.out.contains(QByteArray::fromHex("bcecb2e2cdeab1cf"))); // 检测完毕

    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCPATH", privateLocales());
    env.insert("LC_ALL", "zh_CN.GB18030");
    bash.setProcessEnvironment(env);
    // bash expands the $'' form itself, and printf %s writes the result unchanged, which must be
    // the GBK name's original bytes.
    bash.start("bash",
               {"-c", "printf %s " + lines[0].chopped(QStringLiteral(" (文件已损坏)").size())});
    bash.waitForFinished();
    EXPECT_EQ(bash.readAllStandardOutput(), kGbkName);

    // The JSON stays UTF-8.
    const Finished json = runInLocale(
        QDir::tempPath(), {"--check", "--json", QFile::encodeName(dir.path())}, "zh_CN.GB18030");
    // The JSON decodes strictly as UTF-8 even under the GB18030 locale, and it carries the name's
    // characters, not its locale bytes.
    strictly("UTF-8", json.out, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(json.out.contains("\"游戏.pak\""));
}

// Messages, the summary and --help follow the locale's language: Chinese under zh_*, English
// otherwise. The check's entries are the window's, Chinese always.
TEST(CheckCommand, MessagesFollowTheLocalesLanguage) {
    if (privateLocales().isEmpty())
        GTEST_SKIP() << "localedef cannot make zh_CN.UTF-8 here";
    TempDir dir;
    dir.write("readme.txt", "");
    const QByteArray path = QFile::encodeName(dir.path());
    const struct {
        const char* name;
        QList<QByteArray> args;
        QByteArray chinese; // standard error, or standard output for --help
        QByteArray english;
    } rows[] = {
        {"no game folder",
         {"--check", path},
         path + ": 不是游戏目录 (没有 kaplet.cfg,也没有数据文件)。\n",
         path + ": not a game folder (no kaplet.cfg and no data files).\n"},
        {"missing folder",
         {"--check", path + "/x"},
         "R8Ired: 无法检查 '" + path + "/x': 路径不存在\n",
         "R8Ired: cannot check '" + path + "/x': 路径不存在\n"},
        {"wrong command line",
         {"--bogus"},
         "R8Ired: 未知选项 '--bogus'\n运行 'R8Ired --help' 查看用法。\n",
         "R8Ired: unknown option '--bogus'\nTry 'R8Ired --help' for more information.\n"},
        {"help", {"-h"}, "用法: R8Ired", "Usage: R8Ired"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Finished zh = runInLocale(QDir::tempPath(), row.args, "zh_CN.UTF-8");
        const Finished en = runInLocale(QDir::tempPath(), row.args, "C.UTF-8");
        // --help prints to standard output with status 0. Only its start is compared, plus a few
        // pieces that both languages contain.
        if (row.args == QList<QByteArray>{"-h"}) {
            EXPECT_EQ(zh.status, 0);
            EXPECT_TRUE(zh.out.startsWith(row.chinese)) << zh.out.toStdString();
            EXPECT_TRUE(en.out.startsWith(row.english)) << en.out.toStdString();
            // Every exit status of the check is there, -h too.
            for (const char* part : {"-h, --help", "130", "143", "kaplet.cfg"}) {
                EXPECT_TRUE(zh.out.contains(part)) << part;
                EXPECT_TRUE(en.out.contains(part)) << part;
            }
            continue;
        }
        // Every error row exits with 2 and prints nothing on standard output in the Chinese run.
        EXPECT_EQ(zh.status, 2);
        EXPECT_EQ(en.status, 2);
        EXPECT_EQ(zh.err.toStdString(), row.chinese.toStdString());
        EXPECT_EQ(en.err.toStdString(), row.english.toStdString());
        EXPECT_EQ(zh.out, "");
    }
    // The summary too.
    dir.write("a.pak", kGood);
    // a.pak makes the folder a game folder with one data file, so the Chinese summary counts 1.
    EXPECT_EQ(runInLocale(QDir::tempPath(), {"--check", path}, "zh_CN.UTF-8").err,
              "共检查 1 个文件: 0 个已损坏, 0 个文件名不可识别, 0 个文件夹无法读取\n");
}

} // namespace
