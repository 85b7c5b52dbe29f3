/*
 * Provides the fixture and helpers for end-to-end tests that drive the built program on an X
 * display. A global gtest environment starts the shared XSession once before the first test and
 * stops it after the last. SetUp skips the test without a display, requires R8_BIN_DIR and makes a
 * temporary game folder. Tests write files there, then start the program. Every start first kills
 * any earlier run and waits until no window remains, so window waits cannot match a stale window.
 * INI helpers write UTF-16LE with a byte-order mark and read either that or GB18030.
 */
#include "tests/e2e/E2eFixture.h"

#include "tests/datacheck/PakBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstdint>
#include <unistd.h>

namespace {

// The suite's one display: started before the first test, stopped after the last.
class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override { XSession::instance().start(); }
    void TearDown() override { XSession::instance().stop(); }
};

// Registration happens during static initialisation, before RUN_ALL_TESTS runs. gtest takes
// ownership of the environment.
[[maybe_unused]] ::testing::Environment* const g_xEnvironment =
    ::testing::AddGlobalTestEnvironment(new XEnvironment);

} // namespace

const VariantInfo& ansiVariant() {
    // The update pattern excludes any '(' so it does not also match the Unicode variant's title,
    // which carries "(Unicode".
    static const VariantInfo v{"Ansi", false, QStringLiteral("^V8urer$"),
                               QStringLiteral("^D8IDIdodi$"), QStringLiteral("^T8Vedud[^(]*$")};
    return v;
}

const VariantInfo& unicodeVariant() {
    static const VariantInfo v{"Unicode", true, QStringLiteral("^V8urer \\(Unicode"),
                               QStringLiteral("^D8IDIdodi \\(Unicode"),
                               QStringLiteral("^T8Vedud.*\\(Unicode")};
    return v;
}

QByteArray utf16File(const QString& text) {
    // The mark FF FE means UTF-16LE. Each code unit is written low byte first, so '[' (U+005B)
    // becomes 5B 00.
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray variantConfig(bool unicode) {
    return utf16File(QStringLiteral("[INFO]\r\nUNICODE=%1\r\n").arg(unicode ? 1 : 0));
}

QString decodeIni(const QByteArray& bytes) {
    // mid(2) strips the mark before decoding.
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder utf16(QStringDecoder::Utf16LE);
        return utf16(bytes.mid(2));
    }
    // Files without a byte-order mark are in the system's ANSI code page, 936.
    QStringDecoder gbk("GB18030");
    return gbk(bytes);
}

std::optional<QString> iniValue(const QString& text, const QString& section, const QString& key) {
    bool inSection = false;
    // Splits only on CRLF, the line ending that utf16File output uses.
    for (QString line : text.split(QStringLiteral("\r\n"))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Every header line decides anew, so a later header ends the section. Matching is
            // case-insensitive.
            inSection = line.mid(1, line.indexOf(QLatin1Char(']')) - 1)
                            .compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq > 0 skips lines without '=' and lines with an empty key. The first match wins, so for
        // "[INFO]\r\nUNICODE=1" the result is "1".
        if (inSection && eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    // nullopt means absent. A line such as "KEY=" gives an empty string instead.
    return std::nullopt;
}

QString transientFor(const QString& id) {
    const QString out = XSession::instance().property(id, QStringLiteral("WM_TRANSIENT_FOR"));
    const qsizetype hash = out.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return {};
    bool ok = false;
    // The hex after '#' is turned into decimal. Output ending "# 0x1a00003" gives "27262979", and
    // text without '#' or with bad hex gives an empty string.
    const qulonglong parent = out.mid(hash + 1).trimmed().toULongLong(&ok, 16);
    return ok ? QString::number(parent) : QString();
}

void E2eTest::expectActive(const QString& nameRegex, int timeoutMs) {
    XSession& x = XSession::instance();
    QString active;
    EXPECT_TRUE(waitUntil(
        [&] {
            active = x.activeWindow();
            return !active.isEmpty() && x.windows(nameRegex).contains(active);
        },
        timeoutMs))
        << "active: "
        << (active.isEmpty() ? std::string("none") : x.windowName(active).toStdString())
        << ", expected " << nameRegex.toStdString();
}

void E2eTest::SetUp() {
    if (!XSession::instance().unavailableReason().isEmpty())
        GTEST_SKIP() << "no X display: " << XSession::instance().unavailableReason().toStdString();
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("R8_BIN_DIR")) << "run through ctest";
    // useChineseFolder replaces this folder, so it has to run before any files are written.
    m_game = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/r8e2e-XXXXXX"));
    ASSERT_TRUE(m_game->isValid());
    ASSERT_TRUE(m_home.isValid());
}

void E2eTest::useChineseFolder() {
    m_game = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                             QStringLiteral("/r8 游戏 文件夹-XXXXXX"));
    ASSERT_TRUE(m_game->isValid());
}

void E2eTest::write(const QString& name, const QByteArray& bytes) const {
    const QString path = file(name);
    // Creates parent folders, so names like "rnr_bg/x.pak" can be written.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // ASSERT only returns from this helper. The test carries on after a failure here.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

void E2eTest::writeSlowIntactFiles(int count) const {
    constexpr int kEntries = 10000;
    PakBuilder intact;
    intact.filler(64);
    // The directory starts after 64 filler bytes. 10000 entries make each file slow to check.
    const std::int32_t directory = intact.here();
    for (int i = 0; i < kEntries; ++i)
        intact.entry(std::uint8_t(i % 3), 0);
    write(QStringLiteral("intact/source.bin"), intact.trailer(directory, kEntries).bytes());
    const QByteArray source = QFile::encodeName(file(QStringLiteral("intact/source.bin")));
    for (int i = 0; i < count; ++i) {
        // Zero-padded to five digits, so i = 7 gives "a00007.pak" and byte order follows numeric
        // order.
        const QString name = QStringLiteral("a%1.pak").arg(i, 5, 10, QLatin1Char('0'));
        // Hard links share the one file's data, so count files take no extra room.
        ASSERT_EQ(::link(source.constData(), QFile::encodeName(file(name)).constData()), 0);
    }
}

QByteArray E2eTest::read(const QString& name) const {
    QFile f(file(name));
    // A missing file and an empty file both give empty bytes.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString E2eTest::binDir() const {
    return qEnvironmentVariable("R8_BIN_DIR");
}

AppRun& E2eTest::start(const QString& bin) {
    stopApp();
    m_app = std::make_unique<AppRun>(bin.isEmpty() ? binDir() : bin, folder(),
                                     home() + QStringLiteral("/home"));
    return *m_app;
}

AppRun& E2eTest::startWith(const QStringList& args, const QString& workingFolder) {
    stopApp();
    m_app =
        std::make_unique<AppRun>(binDir(), workingFolder, home() + QStringLiteral("/home"), args);
    return *m_app;
}

void E2eTest::startIn(const VariantInfo& variant) {
    // Written before the start, so the program finds the variant already stored.
    write(QStringLiteral("kaplet.cfg"), variantConfig(variant.unicode));
    start();
    ASSERT_FALSE(expectWindow(variant.mainWindow).isEmpty());
}

void E2eTest::stopApp() {
    m_app.reset();
    // Windows of a killed client go at once, but give the server its moment.
    waitUntil([] { return XSession::instance().windows(QStringLiteral(".")).isEmpty(); }, 10000);
}

QString E2eTest::expectWindow(const QString& nameRegex, int timeoutMs) {
    // start() must have been called first, or m_app is null.
    const QString id = m_app->waitWindow(nameRegex, timeoutMs);
    EXPECT_FALSE(id.isEmpty()) << "no window " << nameRegex.toStdString()
                               << "; program output: " << m_app->output().toStdString();
    return id;
}

void E2eTest::press(const QString& nameRegex, const QString& keys) {
    EXPECT_TRUE(XSession::instance().press(nameRegex, keys))
        << "could not focus " << nameRegex.toStdString() << " for " << keys.toStdString();
}

void E2eTest::answerBox(const QString& keys, const QString& shotName) {
    const QString box = expectWindow(kBoxName);
    // expectWindow has already failed the test, and there is nothing to answer.
    if (box.isEmpty())
        return;
    if (!shotName.isEmpty())
        XSession::instance().framedShot(box, shotName);
    press(kBoxName, keys);
    // The next box may follow at once under the same name: wait for this one to go.
    EXPECT_TRUE(
        waitUntil([&] { return !XSession::instance().windows(kBoxName).contains(box); }, 30000))
        << "the box stayed after " << keys.toStdString();
}
