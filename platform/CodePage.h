#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <optional>

// Multi-byte conversion over Qt's converters. The system ANSI code page is 936 here.
inline constexpr int kCpUtf8 = 65001;
inline constexpr int kCpGb18030 = 54936;
inline constexpr int kCpAnsi = 936;

// Invalid bytes become U+FFFD. An unknown code page converts as the ANSI one.
QString bytesToText(const QByteArray& bytes, int codePage);

// Characters that the code page cannot encode become "?".
QByteArray textToBytes(const QString& text, int codePage);

// The UTF-16 code units of text, little- or big-endian, with no byte-order mark.
QByteArray utf16Bytes(QStringView text, bool littleEndian = true);

// What a text looks like after a round trip through the ANSI code page: how the ANSI
// windows and the narrow profile calls see it.
QString throughAnsi(const QString& text);

// Decodes many small pieces in one code page without building a converter for each piece.
// Invalid bytes become U+FFFD, as with bytesToText.
class TextDecoder {
public:
    explicit TextDecoder(int codePage);
    QString decode(QByteArrayView bytes);

private:
    int m_codePage;
    std::optional<QStringDecoder> m_decoder; // built on the first piece that needs it
};
