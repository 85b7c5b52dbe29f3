#include "platform/FileNames.h"

#include "platform/CodePage.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

constexpr char16_t kKeptByteBase = 0xDC00;

bool isKeptByte(char16_t u) {
    return u >= kKeptByteBase + 0x80 && u <= kKeptByteBase + 0xFF;
}

bool isContinuation(uchar b, uchar low = 0x80, uchar high = 0xBF) {
    return b >= low && b <= high;
}

// The length of the well-formed UTF-8 sequence at p (at most n bytes available), or 0 when
// the bytes there do not form one: no overlong forms, no surrogates, nothing above U+10FFFF.
qsizetype sequenceLength(const uchar* p, qsizetype n) {
    const uchar b = p[0];
    if (b < 0x80)
        return 1;
    qsizetype length = 0;
    uchar low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (n < length || !isContinuation(p[1], low, high))
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (!isContinuation(p[i]))
            return 0;
    }
    return length;
}

// Well-formed UTF-8 as its characters, a leading byte-order mark included: QString::fromUtf8
// drops one, and a name that begins with EF BB BF would then name another file.
QString utf8Text(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// One "/"-separated part of a native path as it is shown.
QString displayBytes(QByteArrayView part) {
    return isUtf8(part) ? utf8Text(part) : bytesToText(part.toByteArray(), kCpAnsi);
}

QString displayPart(QStringView part) {
    return hasKeptBytes(part) ? bytesToText(nativePath(part), kCpAnsi) : part.toString();
}

} // namespace

QString pathFromNative(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    qsizetype runStart = 0; // start of the pending run of well-formed UTF-8
    qsizetype i = 0;
    while (i < n) {
        const qsizetype length = sequenceLength(p + i, n - i);
        if (length > 0) {
            i += length;
            continue;
        }
        out += utf8Text(bytes.sliced(runStart, i - runStart));
        out += QChar(char16_t(kKeptByteBase + p[i]));
        runStart = ++i;
    }
    out += utf8Text(bytes.sliced(runStart, n - runStart));
    return out;
}

QByteArray nativePath(QStringView path) {
    QByteArray out;
    out.reserve(path.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path[i].unicode();
        // A kept byte is a lone low surrogate; one after a high surrogate is half a character.
        if (!isKeptByte(u) || (i > 0 && path[i - 1].isHighSurrogate()))
            continue;
        out += path.sliced(runStart, i - runStart).toUtf8();
        out += char(u - kKeptByteBase);
        runStart = i + 1;
    }
    out += path.sliced(runStart).toUtf8();
    return out;
}

QByteArray parentFolder(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

bool hasKeptBytes(QStringView path) {
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (isKeptByte(path[i].unicode()) && !(i > 0 && path[i - 1].isHighSurrogate()))
            return true;
    }
    return false;
}

QString displayPath(QStringView path) {
    if (!hasKeptBytes(path))
        return path.toString();
    QString out;
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = path.indexOf(u'/', start);
        out += displayPart(path.sliced(start, (slash < 0 ? path.size() : slash) - start));
        if (slash < 0)
            return out;
        out += u'/';
        start = slash + 1;
    }
}

bool isUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const qsizetype length = sequenceLength(p + i, n - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString displayName(QByteArrayView bytes) {
    // Most names are ASCII: no decoder needed.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    if (isUtf8(bytes))
        return utf8Text(bytes);
    QString out;
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = bytes.indexOf('/', start);
        out += displayBytes(bytes.sliced(start, (slash < 0 ? bytes.size() : slash) - start));
        if (slash < 0)
            return out;
        out += u'/';
        start = slash + 1;
    }
}
