#pragma once

#include <QByteArray>
#include <cstdint>

// Builds the bytes of a data file: stored data, directory entries and the trailer, in the
// order they are added.
class PakBuilder {
public:
    // Bytes the test never reads: the stored data, or a gap before the trailer.
    PakBuilder& filler(int size, char value = '\x5A') {
        m_bytes.append(size, value);
        return *this;
    }
    // Where the next entry would start: the DirectoryOffset to give the trailer.
    std::int32_t here() const { return std::int32_t(m_bytes.size()); }

    // One directory entry. The unread bytes are 0xFF, so a walk that misses the entry's
    // length lands on a bad EntryKind.
    PakBuilder& entry(std::uint8_t kind, std::int32_t dataOffset, std::uint8_t tailLength = 0) {
        m_bytes.append(char(tailLength));
        m_bytes.append(char(kind));
        appendInt32(dataOffset);
        appendInt32(0x11111111);
        appendInt32(0x22222222);
        m_bytes.append(int(tailLength) + 1, '\xFF');
        return *this;
    }
    PakBuilder& trailer(std::int32_t directoryOffset, std::int32_t entryCount,
                        std::uint8_t marker = 0x12) {
        appendInt32(directoryOffset);
        appendInt32(entryCount);
        m_bytes.append(char(marker));
        return *this;
    }
    PakBuilder& raw(const QByteArray& bytes) {
        m_bytes.append(bytes);
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

    // A well-formed file: some stored data, count entries of kind 0 pointing into it.
    static QByteArray intact(int count, std::uint8_t tailLength = 4) {
        PakBuilder pak;
        pak.filler(64);
        const std::int32_t directory = pak.here();
        for (int i = 0; i < count; ++i)
            pak.entry(std::uint8_t(i % 3), i, tailLength);
        return pak.trailer(directory, count).bytes();
    }

private:
    void appendInt32(std::int32_t value) {
        const auto v = std::uint32_t(value);
        for (int shift = 0; shift < 32; shift += 8)
            m_bytes.append(char((v >> shift) & 0xFF));
    }

    QByteArray m_bytes;
};

// Damage helpers.
inline QByteArray truncateTo(QByteArray bytes, int size) {
    bytes.truncate(size);
    return bytes;
}
inline QByteArray setByte(QByteArray bytes, int offset, char value) {
    bytes[offset] = value;
    return bytes;
}
inline QByteArray flipByte(QByteArray bytes, int offset) {
    bytes[offset] = char(bytes[offset] ^ 0xFF);
    return bytes;
}
