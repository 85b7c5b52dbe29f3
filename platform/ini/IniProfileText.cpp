#include "platform/ini/IniProfileText.h"

namespace iniprofile {

Text textOf(QByteArray bytes) {
    Text t;
    const auto starts = [&](const char* mark) { return bytes.startsWith(mark); };
    if (starts("\xFF\xFE")) {
        t.encoding = Encoding::Utf16LE;
        t.bomSize = 2;
    } else if (starts("\xFE\xFF")) {
        t.encoding = Encoding::Utf16BE;
        t.bomSize = 2;
    } else if (starts("\xEF\xBB\xBF")) {
        t.encoding = Encoding::Utf8;
        t.bomSize = 3;
    }
    t.bytes = std::move(bytes);
    t.unitCount = (t.bytes.size() - t.bomSize) / t.unitSize();
    return t;
}

QByteArray encode(const QString& s, Encoding encoding) {
    switch (encoding) {
    case Encoding::Ansi:
        return textToBytes(s, kCpAnsi);
    case Encoding::Utf8:
        return s.toUtf8();
    case Encoding::Utf16LE:
        return utf16Bytes(s, true);
    case Encoding::Utf16BE:
        return utf16Bytes(s, false);
    }
    return {};
}

QString UnitDecoder::decode(qsizetype from, qsizetype to) {
    if (m_text.unitSize() == 1)
        return m_bytes.decode(QByteArrayView(m_text.bytes).sliced(m_text.offset(from), to - from));
    QString s(to - from, Qt::Uninitialized);
    for (qsizetype i = from; i < to; ++i)
        s[i - from] = QChar(m_text.at(i));
    return s;
}

QString trimBlanks(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a].unicode()))
        ++a;
    while (b > a && isBlank(s[b - 1].unicode()))
        --b;
    return s.mid(a, b - a);
}

// Plain ASCII names, nearly all of them, take a shortcut.
QString folded(QString s) {
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            return s.toCaseFolded();
        if (u >= u'A' && u <= u'Z')
            c = QChar(char16_t(u + 32));
    }
    return s;
}

// Qt's own string hash is slow here (hundreds of nanoseconds for a short name, most of a
// lookup), so names get a seeded FNV-1a with a final mix; the seed is QHash's per-process
// random one, which keeps crafted collisions from being planned.
size_t qHash(const Name& name, size_t seed) {
    quint64 h = quint64(seed) ^ 0xcbf29ce484222325ULL;
    for (QChar c : name.folded) {
        h ^= c.unicode();
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return size_t(h);
}

} // namespace iniprofile
