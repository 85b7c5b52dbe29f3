#include "platform/TerminalText.h"

#include "platform/FileNames.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstdlib>

#include <langinfo.h>

namespace {

// One step of a strict UTF-8 reading: a character and its length in bytes, or length 0 for a
// byte that starts no well-formed character (an overlong form, a surrogate, past U+10FFFF).
struct Step {
    char32_t c = 0;
    int length = 0;
};

Step utf8Step(QByteArrayView bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return quint8(bytes[i]); };
    const quint8 lead = byte(at);
    if (lead < 0x80)
        return {lead, 1};
    int length = 0;
    char32_t c = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        lowest = 0x10000;
    } else {
        return {};
    }
    if (at + length > bytes.size())
        return {};
    for (int i = 1; i < length; ++i) {
        const quint8 next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return {};
        c = (c << 6) | (next & 0x3F);
    }
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return {};
    return {c, length};
}

// Not QString::fromUcs4, which takes a leading U+FEFF for a byte-order mark and drops it.
QString fromUcs4(char32_t c) {
    if (QChar::requiresSurrogates(c))
        return QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c));
    return QString(QChar(char16_t(c)));
}

QString hexEscape(const char* prefix, uint value, int digits) {
    return QLatin1String(prefix) + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// The escape bash's $'...' reads for an ASCII character, or empty when it stands as itself.
QString asciiEscape(char32_t c) {
    switch (c) {
    case '\a':
        return QStringLiteral("\\a");
    case '\b':
        return QStringLiteral("\\b");
    case '\t':
        return QStringLiteral("\\t");
    case '\n':
        return QStringLiteral("\\n");
    case '\v':
        return QStringLiteral("\\v");
    case '\f':
        return QStringLiteral("\\f");
    case '\r':
        return QStringLiteral("\\r");
    case 0x1B:
        return QStringLiteral("\\e");
    case '\'':
        return QStringLiteral("\\'");
    case '\\':
        return QStringLiteral("\\\\");
    default:
        break;
    }
    if (c < 0x20 || c == 0x7F)
        return hexEscape("\\x", uint(c), 2);
    return {};
}

} // namespace

OutputCharset OutputCharset::utf8() {
    return OutputCharset({}, true);
}

OutputCharset OutputCharset::utf8ForCLocale() {
    return OutputCharset({}, false);
}

OutputCharset OutputCharset::named(const QByteArray& codeset) {
    const QByteArray upper = codeset.toUpper();
    if (upper == "UTF-8" || upper == "UTF8")
        return utf8();
    // The C locale's ASCII, or a set Qt does not know: UTF-8, as the program always wrote.
    if (upper.isEmpty() || upper == "ANSI_X3.4-1968" || upper == "ASCII" || upper == "US-ASCII" ||
        !QStringEncoder(codeset.constData()).isValid())
        return utf8ForCLocale();
    return OutputCharset(codeset, false);
}

OutputCharset OutputCharset::fromLocale() {
    return named(QByteArray(::nl_langinfo(CODESET)));
}

bool OutputCharset::holds(char32_t c) const {
    if (isUtf8())
        return true;
    if (c < 0x80)
        return true;
    const auto known = m_held.constFind(c);
    if (known != m_held.constEnd())
        return *known;
    // A round trip: a converter that cannot encode a character substitutes something else.
    const QString text = fromUcs4(c);
    QStringEncoder encoder(m_name.constData(), QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    QStringDecoder decoder(m_name.constData(), QStringConverter::Flag::Stateless);
    const QString back = decoder.decode(bytes);
    const bool held = !encoder.hasError() && !decoder.hasError() && back == text;
    // A bounded cache: a name holds at most a few thousand characters.
    if (m_held.size() < 65536)
        m_held.insert(c, held);
    return held;
}

QByteArray OutputCharset::encode(QStringView text) const {
    if (isUtf8())
        return text.toUtf8();
    QStringEncoder encoder(m_name.constData(), QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

bool isHostileCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

QString terminalName(QByteArrayView bytes, const OutputCharset& charset, bool always) {
    bool quote = always || bytes.startsWith("$'");
    QString plain;
    for (qsizetype at = 0; at < bytes.size() && !quote;) {
        const Step step = utf8Step(bytes, at);
        if (step.length == 0 || isHostileCharacter(step.c) || !charset.holds(step.c)) {
            quote = true;
            break;
        }
        plain += fromUcs4(step.c);
        at += step.length;
    }
    if (!quote)
        return plain;

    // A name that is not UTF-8 as a whole is bytes, not text: a run of them that happens to
    // read as a character (CF B7 in a GBK name) is no character of the name.
    const bool text = isUtf8(bytes);
    QString quoted = QStringLiteral("$'");
    for (qsizetype at = 0; at < bytes.size();) {
        const Step step = text ? utf8Step(bytes, at) : Step{quint8(bytes[at]), 1};
        if (step.length == 0 || (!text && step.c >= 0x80)) {
            quoted += hexEscape("\\x", quint8(bytes[at]), 2);
            ++at;
            continue;
        }
        if (step.c < 0x80) {
            const QString escape = asciiEscape(step.c);
            quoted += escape.isEmpty() ? fromUcs4(step.c) : escape;
        } else if (!isHostileCharacter(step.c) && charset.isUtf8()) {
            quoted += fromUcs4(step.c);
        } else if (isHostileCharacter(step.c) && charset.readsUnicodeEscapes()) {
            quoted += step.c > 0xFFFF ? hexEscape("\\U", uint(step.c), 8)
                                      : hexEscape("\\u", uint(step.c), 4);
        } else {
            // Elsewhere the shell would turn \u or the character itself into the locale's
            // bytes, not the name's own: the bytes themselves.
            for (int i = 0; i < step.length; ++i)
                quoted += hexEscape("\\x", quint8(bytes[at + i]), 2);
        }
        at += step.length;
    }
    return quoted + QLatin1Char('\'');
}

QString quotedArgument(QByteArrayView bytes, const OutputCharset& charset) {
    const QString shown = terminalName(bytes, charset, bytes.contains('\''));
    return shown.startsWith(QLatin1String("$'")) ? shown : QLatin1Char('\'') + shown + u'\'';
}

bool messagesInChinese() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return QByteArrayView(value).startsWith("zh");
    }
    return false;
}
