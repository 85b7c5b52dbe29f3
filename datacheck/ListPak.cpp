#include "datacheck/ListPak.h"

#include "platform/FileServices.h"

#include <algorithm>
#include <limits>
#include <memory>

// Layout of a data file as far as the test reads it; offsets count from 0, integers are
// little-endian, L is the file's length:
//   trailer, the last 9 bytes: DirectoryOffset (int32) at L-9, EntryCount (int32) at L-5,
//     Marker (byte, must be 0x12) at L-1;
//   directory: EntryCount entries back to back from DirectoryOffset, each 15 + TailLength
//     bytes: TailLength (byte) at +0, EntryKind (byte, 0..2) at +1, DataOffset (int32, not
//     above DirectoryOffset) at +2, two ignored int32 at +6 and +10, then TailLength + 1
//     bytes nobody reads.
// Directory positions count from 1 in signed 32 bits, as the game's tools hold them, so no
// entry field can be read at an offset whose position would pass 2147483647.

namespace {

constexpr std::uint8_t kMarker = 0x12;
constexpr std::int64_t kTrailerSize = 9;
constexpr std::int64_t kEntryFixedSize = 15;
constexpr std::int64_t kEntryReadSize = 14; // the bytes an entry's checks read
constexpr std::int64_t kLastFieldAt = 10;   // the entry's last field read, relative to its start
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
// One read covers the directories of ordinary files whole.
constexpr std::int64_t kWindow = 256 * 1024;
// The first read, from the end, brings the trailer and a small directory before it; a larger
// directory is then read from its start, and stored data is never read.
constexpr std::int64_t kTailWindow = 4 * 1024;

std::int32_t int32At(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

// Reads through one buffer, refilled from the offset that is asked for.
class FileWindow {
public:
    explicit FileWindow(const BinaryFile& file) : m_file(file) {}

    // Buffers the bytes from offset on, as many as one window holds.
    void fill(std::int64_t offset) {
        const std::int64_t want = std::min(kWindow, m_file.length() - offset);
        if (want > m_capacity) {
            m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(want));
            m_capacity = want;
        }
        m_start = offset;
        // A failed read leaves nothing buffered; a short one (the file shrank) leaves less.
        m_filled =
            std::max<std::int64_t>(0, m_file.readSome(offset, m_buffer.get(), std::size_t(want)));
    }

    // The size bytes at offset, or nullptr when they do not all lie within the file.
    const std::uint8_t* bytesAt(std::int64_t offset, std::int64_t size) {
        if (offset < 0 || size > m_file.length() - offset)
            return nullptr;
        if (offset < m_start || offset + size > m_start + m_filled) {
            fill(offset);
            if (size > m_filled)
                return nullptr;
        }
        return m_buffer.get() + (offset - m_start);
    }

private:
    const BinaryFile& m_file;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::int64_t m_capacity = 0;
    std::int64_t m_start = 0;
    std::int64_t m_filled = 0;
};

PakCheckResult judgeOpenFile(const BinaryFile& file) {
    const std::int64_t length = file.length();
    // A file shorter than the trailer puts one of its fields before the start of the file.
    if (length < kTrailerSize)
        return PakDamaged;
    FileWindow window(file);
    window.fill(std::max<std::int64_t>(0, length - kTailWindow));
    const std::uint8_t* trailer = window.bytesAt(length - kTrailerSize, kTrailerSize);
    if (!trailer)
        return PakDamaged;
    if (trailer[8] != kMarker)
        return PakDamaged;
    const std::int32_t directoryOffset = int32At(trailer);
    const std::int32_t entryCount = int32At(trailer + 4);
    if (directoryOffset == kMaxPosition) // its position, offset + 1, cannot be held
        return PakDamaged;

    std::int64_t entry = directoryOffset;
    for (std::int32_t i = 0; i < entryCount; ++i) {
        // Each entry takes at least 15 bytes inside the file, so a huge count over a short
        // file ends here at the first entry that runs past the end.
        if (entry + kLastFieldAt >= kMaxPosition)
            return PakDamaged;
        const std::uint8_t* fields = window.bytesAt(entry, kEntryReadSize);
        if (!fields)
            return PakDamaged;
        const std::uint8_t tailLength = fields[0];
        const std::uint8_t entryKind = fields[1];
        if (entryKind > 2 || int32At(fields + 2) > directoryOffset)
            return PakDamaged;
        entry += kEntryFixedSize + tailLength;
    }
    return PakIntact;
}

} // namespace

PakCheckResult ListPak(const QString& InFile, PakCheckResult& result) {
    result = PakNameUnrecognised;
    BinaryFile file;
    if (!file.openOrdinary(InFile))
        return result;
    result = judgeOpenFile(file);
    return result; // file closes here
}

PakCheckResult ListPak(const QString& InFile) {
    PakCheckResult result;
    return ListPak(InFile, result);
}

PakCheckResult ListPak(int folderFd, const QByteArray& name) {
    BinaryFile file;
    if (!file.openOrdinaryAt(folderFd, name.constData()))
        return PakNameUnrecognised;
    return judgeOpenFile(file);
}
