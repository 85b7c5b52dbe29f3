// Arbitrary bytes as a file name written for a terminal, in each kind of locale: a quoted form
// must read back (as bash's $'...' reads it) to exactly those bytes, a plain one must be the
// name itself with nothing a terminal acts on, and no plain name may look like a quoted one.
#include "platform/FileNames.h"
#include "platform/TerminalText.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// A character's UTF-8 bytes (QString::fromUcs4 would drop a U+FEFF as a byte-order mark).
QByteArray utf8Of(char32_t c) {
    if (QChar::requiresSurrogates(c))
        return (QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c))).toUtf8();
    return QString(QChar(char16_t(c))).toUtf8();
}

int hexDigit(char32_t c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// bash's reading of $'...' for the escapes the quoting writes; nullopt for anything else.
// \u escapes give UTF-8 (the shell of a UTF-8 locale); other characters their UTF-8 bytes.
std::optional<QByteArray> readBack(const QString& quoted, bool unicodeEscapes) {
    const QList<uint> text = quoted.toUcs4();
    if (text.size() < 3 || text[0] != '$' || text[1] != '\'' || text.back() != '\'')
        return std::nullopt;
    QByteArray bytes;
    for (qsizetype i = 2; i + 1 < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == '\'')
            return std::nullopt; // an unescaped quote would end the form early
        if (c != '\\') {
            bytes += utf8Of(c);
            continue;
        }
        if (++i >= text.size() - 1)
            return std::nullopt;
        const char32_t e = text[i];
        const auto hex = [&](int digits) -> std::optional<uint> {
            uint value = 0;
            for (int d = 0; d < digits; ++d) {
                if (i + 1 >= text.size() - 1 || hexDigit(text[i + 1]) < 0)
                    return std::nullopt;
                value = value * 16 + uint(hexDigit(text[++i]));
            }
            return value;
        };
        switch (e) {
        case 'a':
            bytes += '\a';
            break;
        case 'b':
            bytes += '\b';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'v':
            bytes += '\v';
            break;
        case 'f':
            bytes += '\f';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'e':
            bytes += '\x1b';
            break;
        case '\\':
            bytes += '\\';
            break;
        case '\'':
            bytes += '\'';
            break;
        case 'x': {
            const auto v = hex(2);
            if (!v)
                return std::nullopt;
            bytes += char(*v);
            break;
        }
        case 'u':
        case 'U': {
            if (!unicodeEscapes)
                return std::nullopt;
            const auto v = hex(e == 'u' ? 4 : 8);
            if (!v)
                return std::nullopt;
            bytes += utf8Of(char32_t(*v));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) // longer than any name or path the system hands out
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const OutputCharset charsets[] = {OutputCharset::utf8(), OutputCharset::utf8ForCLocale(),
                                      OutputCharset::named("GB18030"), OutputCharset::named("GBK")};
    for (const OutputCharset& charset : charsets) {
        const QString shown = terminalName(bytes, charset);
        // Whatever it is, the output's character set holds it.
        QStringDecoder back(charset.name().constData(), QStringDecoder::Flag::ConvertInitialBom);
        check(back.decode(charset.encode(shown)) == shown && !back.hasError());
        if (shown.startsWith(QLatin1String("$'"))) {
            // \u only where the shell reads it.
            const auto read = readBack(shown, charset.readsUnicodeEscapes());
            check(read.has_value());
            // A shell of the same locale gives the exact bytes back, and outside UTF-8 there is
            // nothing but ASCII inside the quotes.
            check(*read == bytes);
            if (!charset.isUtf8()) {
                for (const QChar c : shown)
                    check(c.unicode() < 0x80);
            }
        } else {
            check(isUtf8(bytes) && shown.toUtf8() == bytes);
            for (const char32_t c : shown.toUcs4())
                check(!isHostileCharacter(c) && charset.holds(c));
        }
        const QString argument = quotedArgument(bytes, charset);
        check(argument.startsWith(QLatin1String("$'")) || argument.startsWith(u'\''));
    }
    return 0;
}
