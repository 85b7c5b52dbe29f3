#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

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

} // namespace

QString bytesToText(const QByteArray& bytes, int codePage) {
    QStringDecoder decoder(codecName(codePage), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

QByteArray textToBytes(const QString& text, int codePage) {
    if (codePage == kCpUtf8)
        return text.toUtf8(); // lone surrogates already become "?" via replacement below
    QStringEncoder encoder(codecName(codePage), QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return text.toLatin1();
    QByteArray out;
    out.reserve(text.size() * 2);
    // Encode one character (or surrogate pair) at a time so that each one the code page
    // lacks becomes exactly one "?", as the Windows conversion does.
    for (qsizetype i = 0; i < text.size();) {
        qsizetype n = (text[i].isHighSurrogate() && i + 1 < text.size() &&
                       text[i + 1].isLowSurrogate())
                          ? 2
                          : 1;
        QStringView piece(text.constData() + i, n);
        QStringEncoder one(codecName(codePage), QStringConverter::Flag::Stateless);
        QByteArray bytes = one.encode(piece);
        if (one.hasError() || bytes.isEmpty())
            out.append('?');
        else
            out.append(bytes);
        i += n;
    }
    return out;
}

QString throughAnsi(const QString& text) {
    return bytesToText(textToBytes(text, kCpAnsi), kCpAnsi);
}
