#pragma once

#include "platform/CodePage.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

// The text model of the profile engine: a file's bytes seen as code units of the encoding
// that its byte-order mark names, and the names that sections and keys are matched by.
namespace iniprofile {

// The file is held as bytes; its text is a run of code units after the byte-order mark: bytes
// for code page 936 and UTF-8, 16-bit units for UTF-16. The characters that give an INI file
// its shape (blanks, "[", ";", "=", quotes, CR, LF) are ASCII, and in 936 and UTF-8 no byte
// of a multi-byte character can be mistaken for one of them (GBK trail bytes start at 0x40,
// GB18030's four-byte digits are 0x30-0x39), so lines, keys and values are found on the units
// themselves and only names and values are decoded. "]" can be a GBK trail byte, so a header's
// name is cut after decoding.
enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE };

struct Text {
    QByteArray bytes;
    Encoding encoding = Encoding::Ansi;
    qsizetype bomSize = 0;
    qsizetype unitCount = 0; // an odd trailing byte of UTF-16 is no unit and stays untouched

    int unitSize() const {
        return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE ? 2 : 1;
    }
    qsizetype offset(qsizetype unit) const { return bomSize + unit * unitSize(); }
    char16_t at(qsizetype i) const {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + offset(i);
        switch (encoding) {
        case Encoding::Utf16LE:
            return qFromLittleEndian<quint16>(p);
        case Encoding::Utf16BE:
            return qFromBigEndian<quint16>(p);
        default:
            return *p;
        }
    }
};

// The encoding comes from the byte-order mark: none = 936, FF FE, FE FF, EF BB BF.
Text textOf(QByteArray bytes);

QByteArray encode(const QString& s, Encoding encoding);

// Decodes unit ranges of one text.
class UnitDecoder {
public:
    explicit UnitDecoder(const Text& text)
        : m_text(text), m_bytes(text.encoding == Encoding::Utf8 ? kCpUtf8 : kCpAnsi) {}
    QString decode(qsizetype from, qsizetype to);

private:
    const Text& m_text;
    TextDecoder m_bytes;
};

inline bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v';
}

QString trimBlanks(const QString& s);

// Names compare by Unicode case folding.
QString folded(QString s);

// A folded name as a hash key.
struct Name {
    QString folded;
    bool operator==(const Name&) const = default;
};

size_t qHash(const Name& name, size_t seed);

} // namespace iniprofile
