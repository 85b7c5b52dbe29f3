/*
 * Builds version resources with VersionResourceWriter and helps tests damage and read them back.
 * toBytes serializes a description or node; nodeOffset and setU16 find and patch bytes in the
 * result; readVersionInfo writes the bytes to a temporary file and runs CApp's reader on it;
 * fieldsOf turns the result into lines that can be compared.
 */
#include "tests/support/VersionBlob.h"

#include "tests/support/TempDir.h"

VersionResourceWriter::Description standardDescription() {
    VersionResourceWriter::Description d;
    d.fileVersion = {1, 2, 3, 4};
    d.productVersion = {1, 2, 3, 4};
    // A single translation pair, which the single string table keyed "080404B0" matches: the same
    // two values written as eight hex digits.
    d.translations = {{0x0804, 0x04B0}};
    d.tables = {{u"080404B0",
                 {{u"CompanyName", u"R8Ired Developers"},
                  {u"FileDescription", u"V8urer"},
                  {u"FileVersion", u"1.2.3.4"},
                  {u"InternalName", u"R8Ired"},
                  {u"OriginalFilename", u"R8Ired.exe"},
                  {u"ProductName", u"R8Ired"}}}};
    return d;
}

QByteArray toBytes(const VersionResourceWriter::Node& root) {
    const std::vector<uint8_t> bytes = VersionResourceWriter::serialize(root);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray toBytes(const VersionResourceWriter::Description& description) {
    return toBytes(VersionResourceWriter::toNode(description));
}

qsizetype nodeOffset(const QByteArray& block, const QString& key) {
    // The key as UTF-16 code units in host byte order, followed by the two zero bytes of its
    // terminator, so a key cannot match the start of a longer key.
    QByteArray pattern(reinterpret_cast<const char*>(key.utf16()), key.size() * 2);
    pattern.append(2, '\0');
    const qsizetype at = block.indexOf(pattern);
    // A node starts 6 bytes before its key. Both a match nearer than 6 bytes to the start and no
    // match at all give -1.
    return at < 6 ? -1 : at - 6;
}

// Little-endian: 0x1234 writes 0x34 at `at` and 0x12 after it.
void setU16(QByteArray& bytes, qsizetype at, quint16 value) {
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

VersionInfo readVersionInfo(const QByteArray& bytes) {
    // The folder and its file are deleted when this returns, after the reader has finished with
    // them.
    TempDir dir;
    return CAppProbe::GetVersionInfo(dir.write(QStringLiteral("sample.bin"), bytes));
}

QStringList fieldsOf(const VersionInfo& i) {
    return {
        "FileVer=" + i.FileVer,
        "Major=" + QString::number(i.Major),
        "Minor=" + QString::number(i.Minor),
        "Revision=" + QString::number(i.Revision),
        "Build=" + QString::number(i.Build),
        "Comments=" + i.Comments,
        "CompanyName=" + i.CompanyName,
        "FileDescription=" + i.FileDescription,
        "FileVersion=" + i.FileVersion,
        "InternalName=" + i.InternalName,
        "LegalCopyright=" + i.LegalCopyright,
        "LegalTrademarks=" + i.LegalTrademarks,
        "OriginalFilename=" + i.OriginalFilename,
        "ProductName=" + i.ProductName,
        "ProductVersion=" + i.ProductVersion,
    };
}
