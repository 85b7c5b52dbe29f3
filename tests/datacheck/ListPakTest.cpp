/*
 * Tests ListPak, which judges a data file intact, damaged or of unrecognised name, against
 * referenceListPak, a slow reader that takes the format field by field. Hand-built rows from
 * PakBuilder cover the trailer, the directory walk and their edge values. Other tests cover files
 * that are not ordinary, missing permissions, a huge declared count, sparse files past 2 GiB,
 * directories larger than one read, and two thousand random files. Each case runs both readers on
 * the same file, so a disagreement points at the rule involved.
 */
#include "datacheck/ListPak.h"
#include "platform/FileServices.h"
#include "tests/datacheck/PakBuilder.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <optional>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Largest 1-based position the format can hold; positions beyond it count as unreadable.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Counts this process's open descriptors by listing /proc/self/fd, a Linux interface.
int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// The test read the plain way: every field on its own, at 1-based positions held in signed
// 32 bits, exactly in the order byte, byte, 4, 4, 4. What ListPak does must agree with it.
PakCheckResult referenceListPak(const QString& path) {
    // Anything not an ordinary file, or that cannot be opened, is NameUnrecognised rather than
    // damaged.
    if (!BinaryFile::isOrdinaryFile(path))
        return PakNameUnrecognised;
    BinaryFile file;
    if (!file.open(path))
        return PakNameUnrecognised;
    const std::int64_t length = file.length();
    // Byte at a 1-based position; positions below 1 or above kMax, and reads past the end, give
    // nullopt, which the walk treats as damage.
    auto byteAt = [&](std::int64_t position) -> std::optional<std::uint8_t> {
        std::uint8_t value;
        if (position < 1 || position > kMax || !file.readAt(position - 1, &value, 1))
            return std::nullopt;
        return value;
    };
    // Only the field's first position is held to kMax, so a field starting at 2147483647 is still
    // read, as the sparse-file rows expect.
    auto longAt = [&](std::int64_t position) -> std::optional<std::int32_t> {
        std::uint8_t b[4];
        if (position < 1 || position > kMax || !file.readAt(position - 1, b, 4))
            return std::nullopt;
        // The top byte is widened to unsigned before the shift by 24, so a value of 128 or more
        // does not shift into a plain int's sign bit; the result is then read as signed, so ff ff
        // ff ff gives -1.
        return std::int32_t(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24);
    };
    std::uint8_t marker;
    // The last byte must be the marker 0x12; an empty file has none and is damaged.
    if (length < 1 || !file.readAt(length - 1, &marker, 1) || marker != 0x12)
        return PakDamaged;
    // The trailer is found from the length, which may exceed 32 bits.
    std::uint8_t t[8];
    // The eight bytes before the marker hold DirectoryOffset, then EntryCount; a shorter file
    // cannot hold both, so eight bytes ending in the marker are damaged.
    if (length < 9 || !file.readAt(length - 9, t, 8))
        return PakDamaged;
    const auto directory = std::int32_t(t[0] | t[1] << 8 | t[2] << 16 | std::uint32_t(t[3]) << 24);
    const auto count = std::int32_t(t[4] | t[5] << 8 | t[6] << 16 | std::uint32_t(t[7]) << 24);
    // Offsets are 0-based and positions 1-based: DirectoryOffset kMax gives position 2147483648,
    // which cannot be held, while kMax - 1 with no entries is intact.
    std::int64_t position = std::int64_t(directory) + 1;
    if (position > kMax)
        return PakDamaged;
    // A count of 0 or below runs no iteration, so the directory is never read and the offset never
    // checked.
    for (std::int32_t i = 0; i < count; ++i) {
        const auto tail = byteAt(position);
        const auto kind = byteAt(position + 1);
        // Kinds 0, 1 and 2 pass; the tail length byte may hold any value.
        if (!tail || !kind || *kind > 2)
            return PakDamaged;
        const auto dataOffset = longAt(position + 2);
        // Compared signed: a negative DataOffset passes, and so does one equal to DirectoryOffset,
        // but not one past it; oneEntry(0, 33) with directory 32 is damaged.
        if (!dataOffset || *dataOffset > directory)
            return PakDamaged;
        // The last two fields need only be readable.
        if (!longAt(position + 6) || !longAt(position + 10))
            return PakDamaged;
        // An entry is 15 bytes plus its tail: tail length, kind, three 4-byte fields and tail + 1
        // more bytes, none of which is read.
        position += 15 + *tail;
    }
    return PakIntact;
}

// One case: the file's bytes and the verdict both readers must give.
struct Row {
    const char* name;
    QByteArray bytes;
    PakCheckResult expected;
};

// 32 filler bytes, one entry at offset 32, and a trailer with count 1 whose DirectoryOffset is
// moved by directoryDelta. With delta -40 the directory starts at -8, position -7, which byteAt
// refuses.
QByteArray oneEntry(std::uint8_t kind, std::int32_t dataOffset, std::int32_t directoryDelta = 0) {
    PakBuilder pak;
    pak.filler(32);
    const std::int32_t directory = pak.here();
    pak.entry(kind, dataOffset);
    return pak.trailer(directory + directoryDelta, 1).bytes();
}

// An entry with a 3-byte tail, 18 bytes long, then one of kind 7. Count 1 stops before the bad
// entry; count 2 reaches it only if the walk steps over the tail.
QByteArray twoEntriesSecondBad(std::int32_t count) {
    PakBuilder pak;
    pak.filler(16);
    const std::int32_t directory = pak.here();
    pak.entry(0, 0, 3).entry(7, 0);
    return pak.trailer(directory, count).bytes();
}

} // namespace

TEST(ListPak, JudgesTrailerAndDirectory) {
    // A trailer alone: count 0, so offset 1234, past the end, is never used.
    const QByteArray nineBytes = PakBuilder().trailer(1234, 0).bytes();
    PakBuilder tailPastEnd;
    tailPastEnd.filler(8);
    const std::int32_t tailDirectory = tailPastEnd.here();
    // The entry's tail would run far beyond the trailer: it is never read.
    tailPastEnd.raw(QByteArray::fromHex("ff00000000000000000000000000"));
    const QByteArray tailPastEndBytes = tailPastEnd.trailer(tailDirectory, 1).bytes();

    // In the last row, trailer(0, 1) is read as its own directory: the entry at position 1 has
    // tail 0 and kind 0, and its DataOffset bytes 00 00 01 00 make 65536, above DirectoryOffset 0.
    const Row rows[] = {
        {"empty file", {}, PakDamaged},
        {"wrong marker", setByte(PakBuilder::intact(3), PakBuilder::intact(3).size() - 1, 0x13),
         PakDamaged},
        {"one byte, the marker", QByteArray(1, '\x12'), PakDamaged},
        {"eight bytes ending in the marker", QByteArray(7, '\0') + '\x12', PakDamaged},
        {"nine bytes, no entries", nineBytes, PakIntact},
        {"nine bytes, negative directory offset", PakBuilder().trailer(-5, 0).bytes(), PakIntact},
        {"directory offset whose position cannot be held", PakBuilder().trailer(kMax, 0).bytes(),
         PakDamaged},
        {"directory offset one below that", PakBuilder().trailer(kMax - 1, 0).bytes(), PakIntact},
        {"negative count reads no directory", PakBuilder().trailer(999999, -3).bytes(), PakIntact},
        {"intact file", PakBuilder::intact(20), PakIntact},
        {"kind 0", oneEntry(0, 0), PakIntact},
        {"kind 1", oneEntry(1, 0), PakIntact},
        {"kind 2", oneEntry(2, 0), PakIntact},
        {"kind 3", oneEntry(3, 0), PakDamaged},
        {"kind 255", oneEntry(255, 0), PakDamaged},
        {"data offset equal to directory offset", oneEntry(0, 32), PakIntact},
        {"data offset one past directory offset", oneEntry(0, 33), PakDamaged},
        {"negative data offset", oneEntry(0, -100), PakIntact},
        {"negative directory offset with an entry", oneEntry(0, -100, -40), PakDamaged},
        {"directory offset beyond the file", oneEntry(0, 0, 1000), PakDamaged},
        {"count limits the walk", twoEntriesSecondBad(1), PakIntact},
        {"second entry found after the first one's tail", twoEntriesSecondBad(2), PakDamaged},
        {"directory runs past the end",
         truncateTo(PakBuilder::intact(5), 64 + 19 * 2) + PakBuilder().trailer(64, 5).bytes(),
         PakDamaged},
        {"huge count over a short directory", PakBuilder().filler(3).trailer(0, kMax).bytes(),
         PakDamaged},
        {"entry tail beyond the end is not read", tailPastEndBytes, PakIntact},
        {"gap before the trailer is not read",
         PakBuilder().filler(4).entry(1, 0).filler(50, '\xEE').trailer(4, 1).bytes(), PakIntact},
        {"file that is all trailer read as its own directory",
         PakBuilder().trailer(0, 0x00000001).bytes(), PakDamaged},
    };
    TempDir dir;
    // Counted before the rows, so a descriptor left open by either reader shows at the end.
    const int descriptorsBefore = openDescriptors();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row overwrites the same file name.
        const QString path = dir.write(QStringLiteral("x.pak"), row.bytes);
        // Starts outside the valid results, so the row proves ListPak writes the verdict into its
        // out parameter as well as returning it.
        PakCheckResult result = PakCheckResult(-1);
        EXPECT_EQ(ListPak(path, result), row.expected);
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(referenceListPak(path), row.expected) << "the reference reader disagrees";
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "a file was left open";
}

TEST(ListPak, HugeEntryCountEndsAtOnce) {
    TempDir dir;
    PakBuilder pak;
    pak.filler(10);
    const std::int32_t directory = pak.here();
    for (int i = 0; i < 100; ++i)
        pak.entry(0, 0);
    // The count kMax stands over only 100 real 15-byte entries, so the verdict has to come from
    // running off the file; the one-second limit catches a walk driven by the count alone.
    const QString path = dir.write("x.pak", pak.trailer(directory, kMax).bytes());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ListPak(path), PakDamaged);
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(ListPak, OnlyOrdinaryFilesAreOpened) {
    TempDir dir;
    const QByteArray good = PakBuilder::intact(2);
    const QString fifo = dir.file("fifo.pak");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QDir(dir.path()).mkdir("folder.pak");
    // A good file whose name starts with a dot is still expected to be unrecognised.
    dir.write(".hidden.pak", good);
    dir.write("target.pak", good);
    QFile::link(dir.file("target.pak"), dir.file("link.pak"));
    QFile::link(dir.file("gone.pak"), dir.file("dangling.pak"));
    // The device link and the dangling link are unrecognised; only link.pak, which leads to an
    // ordinary file, is found intact.
    QFile::link(QStringLiteral("/dev/zero"), dir.file("device.pak"));
    const QString socketPath = dir.file("socket.pak");
    // A Unix socket bound at the path puts a socket entry in the folder; sun_path must hold the
    // whole name, as the assertion checks.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(native.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        const char* name;
        PakCheckResult expected;
    } rows[] = {
        {"fifo.pak", PakNameUnrecognised},   // must not block either
        {"folder.pak", PakNameUnrecognised}, //
        {".hidden.pak", PakNameUnrecognised},
        {"socket.pak", PakNameUnrecognised},
        {"device.pak", PakNameUnrecognised},
        {"dangling.pak", PakNameUnrecognised},
        {"removed since the listing.pak", PakNameUnrecognised},
        {"link.pak", PakIntact},
        {"target.pak", PakIntact},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ListPak(dir.file(row.name)), row.expected);
    }
    ::close(sock);
}

TEST(ListPak, UnreadableFileIsUnrecognised) {
    // Root ignores the mode bits, so the file would still open.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    TempDir dir;
    const QString path = dir.write("x.pak", PakBuilder::intact(1));
    // Mode 0 makes the open fail, which counts as unrecognised rather than damaged.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    EXPECT_EQ(ListPak(path), PakNameUnrecognised);
}

// Files past 2 GiB, made sparse: directory positions stop at 2147483647.
TEST(ListPak, DirectoryPositionsStopAtTheLargestSignedValue) {
    TempDir dir;
    // 2 GiB plus 4096 bytes, so positions up to and past kMax lie inside the file and reads there
    // succeed.
    const std::int64_t length = (std::int64_t(1) << 31) + 4096;
    // A 255-byte tail makes each entry 270 bytes.
    const QByteArray entry = PakBuilder().entry(0, 0, 255).bytes();
    struct {
        const char* name;
        std::int32_t directory;
        std::int32_t count;
        PakCheckResult expected;
    } rows[] = {
        {"entry well below the limit", 2147483000, 1, PakIntact},
        {"last field at the largest position", 2147483636, 1, PakIntact},
        {"last field one past it", 2147483637, 1, PakDamaged},
        {"walk past the limit after the last entry", 2147483000, 3, PakIntact},
        {"an entry still to be read past the limit", 2147483000, 4, PakDamaged},
    };
    // 'Last field at the largest position' starts its entry at 2147483637 and its last field at
    // 2147483647; one byte later it would be 2147483648. From 2147483000 the fourth entry would
    // start at 2147483811, so count 3 ends before it and count 4 is damaged.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.file("big.pak");
        QFile::remove(path);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate lengthens the file without writing data; where the file system refuses, the
        // test is skipped.
        if (::ftruncate(fd, length) != 0) {
            ::close(fd);
            GTEST_SKIP() << "no sparse files here";
        }
        // At most three entries are written; a fourth would lie past the limit and is never read.
        for (int i = 0; i < row.count && i < 3; ++i)
            ASSERT_EQ(::pwrite(fd, entry.constData(), size_t(entry.size()),
                               off_t(row.directory) + off_t(i) * entry.size()),
                      entry.size());
        const QByteArray trailer = PakBuilder().trailer(row.directory, row.count).bytes();
        // The trailer takes the last nine bytes of the 2 GiB file.
        ASSERT_EQ(::pwrite(fd, trailer.constData(), 9, off_t(length - 9)), 9);
        ::close(fd);
        EXPECT_EQ(ListPak(path), row.expected);
        EXPECT_EQ(referenceListPak(path), row.expected);
    }
}

// Large directories whose every entry reads wrong if any of its bytes is taken from outside
// the file's real bytes: DataOffset is -1 (any other top byte makes it exceed the directory
// offset) and a walk that loses step lands on the 0xFF tail bytes. Entry sizes vary, so reads
// break at every place within an entry, whatever the size of the reads.
TEST(ListPak, LargeDirectoriesAreReadWholeWhereverReadsBreak) {
    TempDir dir;
    for (std::uint8_t tail = 0; tail < 16; ++tail) {
        SCOPED_TRACE(tail);
        PakBuilder pak;
        pak.filler(33);
        const std::int32_t directory = pak.here();
        // About 600 KiB of directory whatever the tail; with tail 0, 40960 entries of 15 bytes.
        const int count = 600 * 1024 / (15 + tail);
        for (int i = 0; i < count; ++i)
            pak.entry(2, -1, tail);
        pak.filler(tail);
        const QByteArray intact = pak.trailer(directory, count).bytes();
        EXPECT_EQ(ListPak(dir.write("x.pak", intact)), PakIntact);
        // 0-based index of the last entry's kind byte: directory, plus count - 1 entry sizes, plus
        // 1 for the tail length. Setting it to 3 must turn the verdict, proving the walk reached
        // the last entry.
        const int lastKind = directory + (count - 1) * (15 + tail) + 1;
        EXPECT_EQ(ListPak(dir.write("x.pak", setByte(intact, lastKind, 3))), PakDamaged);
    }
}

namespace {

// Mostly well-formed files with one kind of damage here and there, some with directories
// larger than one read.
QByteArray randomPak(std::mt19937& random) {
    // True with the given percent chance.
    auto chance = [&](int percent) { return int(random() % 100) < percent; };
    // 5% of files are under 40 random bytes, half of them ending in the marker so they pass the
    // first check.
    if (chance(5)) {
        QByteArray bytes(int(random() % 40), '\0');
        for (char& c : bytes)
            c = char(random());
        if (chance(50) && !bytes.isEmpty())
            bytes.back() = '\x12';
        return bytes;
    }
    PakBuilder pak;
    pak.filler(int(random() % 300));
    const std::int32_t directory = pak.here();
    // A large directory spans several read windows; its entries are rarely damaged, so most
    // walks reach its end.
    const bool large = chance(1);
    const int count = large ? 2000 + int(random() % 1000) : int(random() % 40);
    // Damage odds per draw: 1 in 100 for a small directory, 1 in twice the count for a large one.
    const std::uint32_t damageOneIn = large ? std::uint32_t(count) * 2 : 100;
    auto damaged = [&] { return random() % damageOneIn == 0; };
    for (int i = 0; i < count; ++i) {
        const auto kind = std::uint8_t(damaged() ? random() % 256 : random() % 3);
        // The default DataOffset lies in 0..directory and passes; the two later draws push it just
        // past the directory, or make it zero or negative.
        std::int32_t dataOffset = std::int32_t(random() % std::uint32_t(directory + 1));
        if (damaged())
            dataOffset = directory + 1 + std::int32_t(random() % 5);
        if (damaged())
            dataOffset = -std::int32_t(random() % 1000);
        pak.entry(kind, dataOffset, std::uint8_t(random()));
    }
    if (chance(20))
        pak.filler(int(random() % 20));
    // The declared count may differ from the real one by up to 3 either way, or be negative.
    std::int32_t declared = count;
    if (chance(10))
        declared += int(random() % 7) - 3;
    if (chance(2))
        declared = -std::int32_t(random() % 100);
    // The trailer's offset may miss the directory by up to 30 bytes either way.
    std::int32_t offset = directory;
    if (chance(10))
        offset += int(random() % 61) - 30;
    // 3% carry marker 0x13 instead of 0x12.
    QByteArray bytes = pak.trailer(offset, declared, chance(3) ? 0x13 : 0x12).bytes();
    // A random cut followed by a fresh trailer keeps a valid marker while cutting the directory
    // short.
    if (chance(10))
        bytes = truncateTo(bytes, int(random() % std::uint32_t(bytes.size() + 1))) +
                PakBuilder().trailer(offset, declared).bytes();
    // Flips one byte from the directory onward, landing in an entry, the gap or the trailer.
    if (chance(10) && bytes.size() > directory)
        bytes =
            flipByte(bytes, directory + int(random() % std::uint32_t(bytes.size() - directory)));
    return bytes;
}

} // namespace

TEST(ListPak, AgreesWithTheFieldByFieldReading) {
    TempDir dir;
    // A fixed seed makes every run produce the same 2000 files, so a failure's file index recurs.
    std::mt19937 random(20240611);
    int verdicts[3] = {};
    for (int i = 0; i < 2000; ++i) {
        const QByteArray bytes = randomPak(random);
        // A new file each time: rewriting one in place makes the file system flush it.
        QFile::remove(dir.file("x.pak"));
        const QString path = dir.write("x.pak", bytes);
        // The reference's verdict is the one ListPak must match.
        const PakCheckResult expected = referenceListPak(path);
        ASSERT_EQ(ListPak(path), expected)
            << "file " << i << ": " << bytes.toHex().left(200).data();
        // Counted by the reference's verdict; at least 400 of each kind are required below.
        ++verdicts[expected];
    }
    // Both verdicts must be well represented, or the comparison proves little.
    EXPECT_GT(verdicts[PakIntact], 400);
    EXPECT_GT(verdicts[PakDamaged], 400);
}
