/*
 * Judges the bytes a proxy sent back to CONNECT. The first line must be an HTTP/1.x status line,
 * and every later line up to the first empty one must be a header line. The result tells the
 * caller whether to read more, use the answer or give up. Only the first kMaxSize bytes are
 * examined.
 */
#include "platform/net/ProxyAnswer.h"

namespace {

constexpr qsizetype kMaxPhrase = 100;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "HTTP/1.x NNN phrase" (the phrase may be empty, the space before it too).
bool parseStatusLine(QByteArrayView line, ProxyAnswer& answer) {
    // Positions are fixed: "HTTP/1." takes indexes 0 to 6, index 7 is the minor digit, 8 is a
    // space, 9 to 11 are the status, and 12 is a space or the end. For example, "HTTP/1.1 200"
    // gives status 200 and an empty phrase, and "HTTP/1.1 099" is refused.
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || !isDigit(line[7]) || line[8] != ' ')
        return false;
    if (!isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]))
        return false;
    if (line.size() > 12 && line[12] != ' ')
        return false;
    answer.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (answer.status < 100)
        return false;
    QByteArray phrase;
    // The phrase starts after the space at index 12 and is capped at kMaxPhrase bytes. Bytes
    // outside printable ASCII become "?", and the result is trimmed afterwards.
    for (char c : line.sliced(qMin<qsizetype>(13, line.size()))) {
        if (phrase.size() == kMaxPhrase)
            break;
        phrase += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    answer.phrase = phrase.trimmed();
    return true;
}

bool isHeaderLine(QByteArrayView line) {
    // "name: value", or a folded continuation (starts with a space or tab).
    if (line.startsWith(' ') || line.startsWith('\t'))
        return true;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    for (char c : line.first(colon)) {
        if (c <= 0x20 || c >= 0x7f)
            return false;
    }
    return true;
}

} // namespace

ProxyAnswer parseConnectAnswer(QByteArrayView bytes) {
    ProxyAnswer answer;
    const QByteArrayView window = bytes.first(qMin(bytes.size(), ProxyAnswer::kMaxSize));
    qsizetype pos = 0;
    bool first = true;
    for (;;) {
        const qsizetype lf = window.indexOf('\n', pos);
        if (lf < 0) {
            // The size test uses the whole input, not the window, so a long stream with no line
            // feed is TooLarge. A partial first line that is no longer a prefix of "HTTP/1.", such
            // as "HTTP/2", is Malformed at once, while "HTT" or an empty input is Incomplete.
            answer.result = bytes.size() >= ProxyAnswer::kMaxSize ? ProxyAnswer::Result::TooLarge
                                                                  : ProxyAnswer::Result::Incomplete;
            // A first line that already can't be a status line needn't wait for more.
            if (first && !QByteArrayView("HTTP/1.").startsWith(
                             window.first(qMin<qsizetype>(window.size(), 7))))
                answer.result = ProxyAnswer::Result::Malformed;
            return answer;
        }
        QByteArrayView line = window.sliced(pos, lf - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = lf + 1;
        if (first) {
            if (!parseStatusLine(line, answer)) {
                answer = ProxyAnswer{};
                answer.result = ProxyAnswer::Result::Malformed;
                return answer;
            }
            first = false;
            continue;
        }
        if (line.isEmpty()) {
            answer.result = ProxyAnswer::Result::Complete;
            // length counts up to and including the empty line's LF, so bytes from this position
            // on belong to whatever follows the answer.
            answer.length = pos;
            return answer;
        }
        if (!isHeaderLine(line)) {
            answer = ProxyAnswer{};
            answer.result = ProxyAnswer::Result::Malformed;
            return answer;
        }
    }
}
