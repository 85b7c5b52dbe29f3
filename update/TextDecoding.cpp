#include "update/TextDecoding.h"

#include "platform/CodePage.h"

#include <QtEndian>

#include <optional>

QByteArray ArrayToString(const QByteArray& Bytes) {
    return Bytes;
}

QByteArray ArrayToString(const char* Bytes, qsizetype Size) {
    if (Bytes == nullptr || Size <= 0)
        return QByteArray();
    return QByteArray(Bytes, Size);
}

namespace {

// Pairs of bytes as UTF-16LE code units, taken raw (no validation); a last odd byte is ignored.
QString utf16LeReading(const QByteArray& data) {
    QString text(data.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(data.constData(), text.size(), text.data());
    return text;
}

int codePageNamedIn(const QByteArray& data) {
    qsizetype at = data.indexOf("charset");
    if (at < 0)
        at = data.indexOf("Charset");
    if (at < 0)
        return kCpAnsi;
    constexpr qsizetype kWord = 7;
    constexpr qsizetype kName = 10; // room for '="' and names such as gb18030
    const QString name = bytesToText(data.mid(at + kWord, kName), kCpAnsi).toLower();
    if (name.contains(u"utf"))
        return kCpUtf8;
    if (name.contains(u"gb"))
        return kCpGb18030;
    return kCpAnsi;
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

struct Reference {
    char16_t unit;
    qsizetype length;
};

// The reference that ends the text, if the text ends in one ("&#" digits ";", 0..65535).
std::optional<Reference> referenceAtEnd(QStringView text) {
    const qsizetype semicolon = text.size() - 1;
    qsizetype first = semicolon;
    while (first > 0 && isAsciiDigit(text[first - 1]))
        --first;
    if (first == semicolon || first < 2 || text[first - 1] != u'#' || text[first - 2] != u'&')
        return std::nullopt;
    // Leading zeros are allowed, so the value is capped as it grows rather than by length.
    quint32 value = 0;
    for (qsizetype i = first; i < semicolon; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return Reference{char16_t(value), semicolon - first + 3};
}

} // namespace

QString DecodeByCharset(const QByteArray& Data) {
    QString asText = utf16LeReading(Data);
    if (asText.contains(u"charset"))
        return asText;
    return bytesToText(Data, codePageNamedIn(Data));
}

// References never overlap and whether one is a reference depends on its own characters only,
// so the order of the replacements doesn't change the end result. Decoding left to right and
// looking back only when a ";" lands at the end of the output gives the same text as replacing
// every copy of the first reference and searching again from the start, without rescanning.
// A failed look-back leaves its ";" in place for good, so no digit is looked at twice.
QString DecodeCharRefs(const QString& Text) {
    if (!Text.contains(u"&#"))
        return Text;
    QString out;
    out.reserve(Text.size());
    for (const QChar c : Text) {
        out.append(c);
        // A decoded ";" may close a reference of its own, hence the loop.
        while (out.back() == u';') {
            const std::optional<Reference> ref = referenceAtEnd(out);
            if (!ref)
                break;
            out.chop(ref->length);
            out.append(QChar(ref->unit));
        }
    }
    return out;
}
