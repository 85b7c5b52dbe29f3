#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>

namespace {

const char* codecName(int codePage) {
    switch (codePage) {
    case kCpUtf8:
        return "UTF-8";
    case kCpGb18030:
        return "GB18030";
    default:
        return "windows-936";
    }
}

bool isAscii(QByteArrayView bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool isAscii(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// One character (or surrogate pair) at a time, so that each character the code page lacks
// becomes exactly one "?", as the Windows conversion does. Only taken when the converter
// reported an error for the whole text.
QByteArray encodeEachCharacter(QStringView text, const char* codec) {
    QByteArray out;
    out.reserve(text.size() * 2);
    QStringEncoder encoder(codec, QStringConverter::Flag::Stateless);
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                               : 1;
        QByteArray bytes = encoder.encode(text.mid(i, n));
        if (encoder.hasError() || bytes.isEmpty()) {
            out.append('?');
            // The error sticks to a converter, so the next character gets a fresh one.
            encoder = QStringEncoder(codec, QStringConverter::Flag::Stateless);
        } else {
            out.append(bytes);
        }
        i += n;
    }
    return out;
}

} // namespace

QString bytesToText(const QByteArray& bytes, int codePage) {
    // ASCII reads the same in every code page we use.
    if (isAscii(QByteArrayView(bytes)))
        return QString::fromLatin1(bytes); // no converter needed
    return TextDecoder(codePage).decode(bytes);
}

QByteArray textToBytes(const QString& text, int codePage) {
    if (isAscii(QStringView(text)))
        return text.toLatin1();
    if (codePage == kCpUtf8)
        return text.toUtf8();
    const char* codec = codecName(codePage);
    QStringEncoder encoder(codec, QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return text.toLatin1();
    QByteArray whole = encoder.encode(text);
    if (!encoder.hasError())
        return whole;
    return encodeEachCharacter(text, codec);
}

TextDecoder::TextDecoder(int codePage) : m_codePage(codePage) {}

QString TextDecoder::decode(QByteArrayView bytes) {
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (m_codePage == kCpUtf8)
        return QString::fromUtf8(bytes);
    if (!m_decoder)
        m_decoder.emplace(codecName(m_codePage), QStringConverter::Flag::Stateless);
    if (!m_decoder->isValid())
        return QString::fromLatin1(bytes);
    // The converter drops an unfinished character at the very end instead of marking it.
    // An ASCII line feed after it is never taken into a character, so it forces the mark
    // and is cut off again.
    QByteArray terminated(bytes.data(), bytes.size());
    terminated.append('\n');
    m_decoder->resetState();
    QString text = m_decoder->decode(terminated);
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

QString throughAnsi(const QString& text) {
    return bytesToText(textToBytes(text, kCpAnsi), kCpAnsi);
}

QByteArray utf16Bytes(QStringView text, bool littleEndian) {
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (littleEndian)
            qToLittleEndian<quint16>(text[i].unicode(), p + 2 * i);
        else
            qToBigEndian<quint16>(text[i].unicode(), p + 2 * i);
    }
    return out;
}
