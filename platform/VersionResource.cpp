#include "platform/VersionResource.h"

#include "platform/FileNames.h"

#include <QByteArrayMatcher>
#include <QFile>
#include <QStringList>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Layout relied on (all numbers little-endian, offsets from the start of the block):
//   every node:  u16 wLength (whole node, children included), u16 wValueLength,
//                u16 wType (1 = text, value length in UTF-16 units; 0 = binary, in bytes),
//                UTF-16 key ending in NUL, padding to 4, value, padding to 4, children.
//   root:        key "VS_VERSION_INFO", value VS_FIXEDFILEINFO (52 bytes, signature
//                0xFEEF04BD) or nothing; children "StringFileInfo" -> string tables keyed by
//                eight hex digits -> strings, and "VarFileInfo" -> "Translation" (u16 language,
//                u16 code page pairs).
// Nothing in a node is trusted: each one must fit inside its parent, and a child of length 0
// ends its parent's list, as on Windows.

namespace VersionResource {
namespace {

constexpr qsizetype kHeaderSize = 6;
constexpr qsizetype kRootKeyOffset = kHeaderSize;
// Header, "VS_VERSION_INFO" with its NUL, padding: where the fixed block starts.
constexpr qsizetype kRootValueOffset = 40;
constexpr qint64 kReadChunk = 1 << 20;
// An executable bigger than this keeps its resource, if any, out of our reach. Reading stops
// there so that a huge file or an endless /proc entry costs bounded time.
constexpr qint64 kMaxScan = qint64(256) << 20;

quint16 u16At(QByteArrayView b, qsizetype at) {
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

qsizetype align4(qsizetype at) {
    return (at + 3) & ~qsizetype(3);
}

QByteArray rootKeyPattern() {
    QByteArray pattern;
    for (char c : QByteArrayView("VS_VERSION_INFO")) {
        pattern.append(c);
        pattern.append('\0');
    }
    pattern.append(2, '\0');
    return pattern;
}

// A candidate block starting at the key match: plausible header, fixed block with its
// signature when there is one, and the whole block inside the file.
bool isPlausibleRoot(QByteArrayView block) {
    if (block.size() < kRootValueOffset || u16At(block, 0) != block.size())
        return false;
    const quint16 valueLength = u16At(block, 2);
    const quint16 type = u16At(block, 4);
    if (type > 1)
        return false;
    if (valueLength == 0)
        return true;
    return valueLength >= kFixedSize && kRootValueOffset + valueLength <= block.size() &&
           u32At(block, kRootValueOffset) == kFixedSignature;
}

std::optional<QByteArray> blockAt(QFile& file, qint64 offset) {
    const qint64 resumeAt = file.pos();
    std::optional<QByteArray> found;
    if (file.seek(offset)) {
        const QByteArray header = file.read(kHeaderSize);
        if (header.size() == kHeaderSize && file.seek(offset)) {
            QByteArray block = file.read(u16At(header, 0));
            if (isPlausibleRoot(block))
                found = std::move(block);
        }
    }
    if (!file.seek(resumeAt))
        return std::nullopt;
    return found;
}

} // namespace

QByteArray findVersionBlock(const QString& fileName) {
    // Opened by its bytes, as the program's own file may lie in a folder named in GBK;
    // non-blocking, so that a FIFO in its place cannot hold the open up.
    const int fd = ::open(nativePath(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    static const QByteArray pattern = rootKeyPattern();
    static const QByteArrayMatcher matcher(pattern);
    // One buffer for the whole scan: the tail kept from the last read, then the next read.
    // A key split between two reads is still found, and none is seen twice.
    const qsizetype keep = pattern.size() - 1;
    const qint64 chunk = qBound(qint64(4096), file.size(), kReadChunk);
    QByteArray buffer(keep + chunk, Qt::Uninitialized);
    qsizetype filled = 0;
    qint64 bufferStart = 0; // file offset of buffer[0]
    while (bufferStart < kMaxScan) {
        const qint64 got = file.read(buffer.data() + filled, chunk);
        if (got <= 0)
            break;
        filled += got;
        const QByteArrayView window(buffer.constData(), filled);
        for (qsizetype hit = matcher.indexIn(window); hit >= 0;
             hit = matcher.indexIn(window, hit + 1)) {
            const qint64 offset = bufferStart + hit - kRootKeyOffset;
            if (offset < 0)
                continue;
            if (auto block = blockAt(file, offset))
                return *block;
            if (file.pos() != bufferStart + filled)
                return {};
        }
        const qsizetype kept = qMin(filled, keep);
        std::memmove(buffer.data(), buffer.constData() + filled - kept, size_t(kept));
        bufferStart += filled - kept;
        filled = kept;
    }
    return {};
}

namespace {

struct Node {
    qsizetype end = 0;
    QString key;
    qsizetype valueStart = 0;
    qsizetype valueBytes = 0; // cut to the node
    quint32 length = 0;       // in the value's units, cut to the node
    bool isText = false;
    qsizetype childrenStart = 0;
};

// The node at `start`, which must lie inside [start, limit).
std::optional<Node> readNode(QByteArrayView block, qsizetype start, qsizetype limit) {
    if (limit - start < kHeaderSize)
        return std::nullopt;
    const quint16 length = u16At(block, start);
    if (length < kHeaderSize || length > limit - start)
        return std::nullopt;
    Node node;
    node.end = start + length;
    const quint16 valueLength = u16At(block, start + 2);
    node.isText = u16At(block, start + 4) == 1;

    qsizetype at = start + kHeaderSize;
    for (;; at += 2) {
        if (node.end - at < 2)
            return std::nullopt; // key without its NUL
        const quint16 unit = u16At(block, at);
        if (unit == 0)
            break;
        node.key.append(QChar(unit));
    }
    node.valueStart = qMin(align4(at + 2), node.end);
    const qsizetype unitSize = node.isText ? 2 : 1;
    const qsizetype claimed = qsizetype(valueLength) * unitSize;
    // A value that claims more than its node holds is cut to the node: some resource
    // compilers count text values in bytes.
    const qsizetype available = (node.end - node.valueStart) / unitSize * unitSize;
    node.valueBytes = qMin(claimed, available);
    node.length = quint32(node.valueBytes / unitSize);
    node.childrenStart = align4(node.valueStart + claimed);
    return node;
}

std::optional<Node> findChild(QByteArrayView block, const Node& parent, QStringView key) {
    for (qsizetype at = parent.childrenStart; parent.end - at >= kHeaderSize;) {
        if (u16At(block, at) == 0)
            return std::nullopt;
        auto child = readNode(block, at, parent.end);
        if (!child)
            return std::nullopt;
        if (key.compare(child->key, Qt::CaseInsensitive) == 0)
            return child;
        at = align4(child->end); // each child is at least a header long: the walk advances
    }
    return std::nullopt;
}

} // namespace

quint32 u32At(QByteArrayView b, qsizetype at) {
    return quint32(u16At(b, at)) | (quint32(u16At(b, at + 2)) << 16);
}

std::optional<Value> VerQueryValueW(QByteArrayView block, QStringView subBlock) {
    auto node = readNode(block, 0, block.size());
    if (!node)
        return std::nullopt;
    for (QStringView key : subBlock.split(u'\\', Qt::SkipEmptyParts)) {
        node = findChild(block, *node, key);
        if (!node)
            return std::nullopt;
    }
    return Value{block.sliced(node->valueStart, node->valueBytes), node->length, node->isText};
}

} // namespace VersionResource
