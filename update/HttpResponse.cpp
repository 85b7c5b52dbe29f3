#include "update/HttpResponse.h"

#include <QUrl>

#include <algorithm>
#include <limits>

// Layout read here (HTTP/1.x):
//   status line   "HTTP/1." digit SP three digits [SP reason phrase] line end
//   header lines  name ":" value line end, up to an empty line
//   body          Content-Length bytes; or chunked (below); or everything up to the close
//   chunked body  { hex-size [";" extensions] line end, size bytes of data, line end }
//                 "0" [";" extensions] line end, { trailer line }, empty line
// A line end is CR LF; LF alone is accepted too, as most clients do.

namespace {

// The line that starts at from, without its line end, and where the next one starts;
// nullopt when no LF follows.
struct Line {
    QByteArrayView text;
    qsizetype next;
};

std::optional<Line> lineAt(QByteArrayView data, qsizetype from) {
    const qsizetype lf = data.indexOf('\n', from);
    if (lf < 0)
        return std::nullopt;
    QByteArrayView text = data.sliced(from, lf - from);
    if (text.endsWith('\r'))
        text.chop(1);
    return Line{text, lf + 1};
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The status line's parts, or nullopt when line isn't one.
std::optional<HttpHead> statusLine(QByteArrayView line) {
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ')
        return std::nullopt;
    for (qsizetype i = 9; i < 12; ++i) {
        if (!isDigit(line[i]))
            return std::nullopt;
    }
    if (line.size() > 12 && line[12] != ' ')
        return std::nullopt;
    HttpHead head;
    head.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (line.size() > 13)
        head.reason = line.sliced(13).toByteArray();
    return head;
}

// Whether the comma-separated list of transfer codings ends in "chunked".
bool endsInChunked(QByteArrayView codings) {
    const qsizetype comma = codings.lastIndexOf(',');
    return codings.sliced(comma + 1).trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
}

// The size of a chunk-size line, when the line is one.
std::optional<quint64> chunkSize(QByteArrayView line) {
    quint64 size = 0;
    qsizetype at = 0;
    for (; at < line.size(); ++at) {
        const int digit = hexValue(line[at]);
        if (digit < 0)
            break;
        if (size > (std::numeric_limits<quint64>::max() >> 4))
            return std::nullopt;
        size = (size << 4) | quint64(digit);
    }
    if (at == 0)
        return std::nullopt;
    while (at < line.size() && isSpace(line[at]))
        ++at;
    // Extensions are skipped whole: nothing in them concerns the data.
    if (at < line.size() && line[at] != ';')
        return std::nullopt;
    return size;
}

// A Content-Length value: decimal digits, or a list of equal ones ("5, 5"), as some proxies
// join repeated headers. Lengths beyond 2^53 are refused: no page is that long.
std::optional<qint64> lengthValue(QByteArrayView value) {
    std::optional<qint64> length;
    for (const QByteArray& listed : value.toByteArray().split(',')) {
        const QByteArrayView item = QByteArrayView(listed).trimmed();
        if (item.isEmpty() || item.size() > 16)
            return std::nullopt;
        qint64 n = 0;
        for (const char c : item) {
            if (!isDigit(c))
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n > (qint64(1) << 53) || (length && *length != n))
            return std::nullopt;
        length = n;
    }
    return length;
}

bool isHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-' ||
           c == '_' || c == ':';
}

} // namespace

quint16 defaultPort(const QString& scheme) {
    return scheme == u"https" ? 443 : 80;
}

QByteArray hostHeaderValue(const UpdateTarget& target) {
    QByteArray host = target.host.toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (target.port != defaultPort(target.scheme))
        host += ':' + QByteArray::number(target.port);
    return host;
}

QByteArray targetUrl(const UpdateTarget& target) {
    return target.scheme.toLatin1() + "://" + hostHeaderValue(target) + target.path;
}

std::optional<HttpHead> parseHttpHead(QByteArrayView received) {
    std::optional<Line> line = lineAt(received, 0);
    // A status line cut short is still one: the headers that never came are simply missing.
    std::optional<HttpHead> head = statusLine(line ? line->text : received);
    if (!head)
        return std::nullopt;
    QByteArray codings;
    bool lengthSeen = false;
    bool lengthBroken = false;
    while (line) {
        line = lineAt(received, line->next);
        if (!line)
            break;
        if (line->text.isEmpty()) {
            head->complete = true;
            head->bodyStart = line->next;
            break;
        }
        const qsizetype colon = line->text.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line->text.first(colon);
        const QByteArrayView value = line->text.sliced(colon + 1).trimmed();
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            codings += (codings.isEmpty() ? "" : ",") + value.toByteArray();
            head->transferCoded = true;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const std::optional<qint64> length = lengthValue(value);
            lengthBroken =
                lengthBroken || !length || (head->contentLength && head->contentLength != length);
            head->contentLength = length;
            lengthSeen = true;
        } else if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0) {
            if (!value.isEmpty())
                head->contentCodings +=
                    (head->contentCodings.isEmpty() ? "" : ",") + value.toByteArray();
        } else if (name.compare("Location", Qt::CaseInsensitive) == 0 && !head->location)
            head->location = value.toByteArray();
    }
    head->chunked = endsInChunked(codings);
    if (!lengthSeen || lengthBroken)
        head->contentLength.reset();
    return head;
}

std::optional<QByteArray> decodeChunked(QByteArrayView body) {
    QByteArray data;
    data.reserve(body.size());
    qsizetype at = 0;
    while (true) {
        const std::optional<Line> sizeLine = lineAt(body, at);
        if (!sizeLine)
            return std::nullopt;
        const std::optional<quint64> size = chunkSize(sizeLine->text);
        if (!size)
            return std::nullopt;
        at = sizeLine->next;
        if (*size == 0)
            break;
        if (*size > quint64(body.size() - at))
            return std::nullopt;
        data += body.sliced(at, qsizetype(*size));
        at += qsizetype(*size);
        // The chunk's data is followed by a line end and nothing else.
        const std::optional<Line> end = lineAt(body, at);
        if (!end || !end->text.isEmpty())
            return std::nullopt;
        at = end->next;
    }
    // The trailer: field lines up to an empty line, all dropped.
    while (true) {
        const std::optional<Line> line = lineAt(body, at);
        if (!line)
            return std::nullopt;
        if (line->text.isEmpty())
            return data;
        at = line->next;
    }
}

std::optional<QByteArray> removeChunkedFraming(const QByteArray& received) {
    const std::optional<HttpHead> head = parseHttpHead(received);
    if (!head || !head->chunked)
        return received;
    if (!head->complete)
        return std::nullopt;
    // These answers have no body whatever their headers say.
    if (head->status == 204 || head->status == 304)
        return received;
    std::optional<QByteArray> body =
        decodeChunked(QByteArrayView(received).sliced(head->bodyStart));
    if (!body)
        return std::nullopt;
    return received.first(head->bodyStart) + *body;
}

std::optional<UpdateTarget> redirectTarget(QByteArrayView location, const UpdateTarget& from) {
    const QUrl base = QUrl::fromEncoded(targetUrl(from));
    const QUrl reference = QUrl::fromEncoded(location.toByteArray(), QUrl::TolerantMode);
    if (location.isEmpty() || !reference.isValid())
        return std::nullopt;
    const QUrl url = base.resolved(reference);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || !url.userInfo().isEmpty())
        return std::nullopt;
    if (from.isTls() && scheme != u"https")
        return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty() || !std::all_of(host.begin(), host.end(), [](QChar c) {
            return c.unicode() < 0x80 && isHostByte(char(c.unicode()));
        }))
        return std::nullopt;
    const int port = url.port(defaultPort(scheme));
    if (port <= 0)
        return std::nullopt;
    QByteArray path =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty())
        path = "/";
    // The path goes into the request line as it is: it must be one printable word.
    if (!path.startsWith('/') ||
        !std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 0x7F; }))
        return std::nullopt;
    return UpdateTarget{host, quint16(port), path, scheme};
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ResponseEnd::State ResponseEnd::update(QByteArrayView received) {
    if (m_state != State::Open || m_body == Body::UntilClose)
        return m_state;
    if (m_body == Body::Head) {
        // Only an HTTP/1.x response has a framing to read.
        const QByteArrayView protocol = "HTTP/1.";
        const qsizetype n = std::min(received.size(), protocol.size());
        if (received.first(n) != protocol.first(n)) {
            m_body = Body::UntilClose;
            return m_state;
        }
        // The head ends at an empty line: LF LF, or LF CR LF.
        const qsizetype lfLf = received.indexOf("\n\n", m_at);
        const qsizetype lfCrLf = received.indexOf("\n\r\n", m_at);
        if (lfLf < 0 && lfCrLf < 0) {
            if (received.size() > kMaxLine)
                m_body = Body::UntilClose;
            m_at = std::max<qsizetype>(0, received.size() - 2);
            return m_state;
        }
        const std::optional<HttpHead> head = parseHttpHead(received);
        if (!head || !head->complete || head->status < 200) {
            m_body = Body::UntilClose;
            return m_state;
        }
        m_size = head->bodyStart;
        if (head->status == 204 || head->status == 304)
            return m_state = State::Complete;
        if (head->chunked) {
            m_body = Body::Chunked;
            m_at = head->bodyStart;
        } else if (head->contentLength && !head->transferCoded) {
            m_body = Body::Length;
            m_length = *head->contentLength;
        } else {
            m_body = Body::UntilClose;
            return m_state;
        }
    }
    if (m_body == Body::Length) {
        if (received.size() - m_size >= m_length) {
            m_size += qsizetype(m_length);
            m_state = State::Complete;
        }
        return m_state;
    }
    // Chunked: m_at is the start of the next size or trailer line.
    while (true) {
        const qsizetype lf = received.indexOf('\n', m_at);
        if (lf < 0 || lf - m_at > kMaxLine) {
            if (received.size() - m_at > kMaxLine)
                m_state = State::Broken;
            return m_state;
        }
        QByteArrayView line = received.sliced(m_at, lf - m_at);
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_body == Body::Trailer) {
            m_at = lf + 1;
            if (line.isEmpty()) {
                m_size = m_at;
                return m_state = State::Complete;
            }
            continue;
        }
        const std::optional<quint64> size = chunkSize(line);
        if (!size || *size > quint64(std::numeric_limits<qsizetype>::max() / 2))
            return m_state = State::Broken;
        if (*size == 0) {
            m_body = Body::Trailer;
            m_at = lf + 1;
            continue;
        }
        // The chunk counts once its data and the line end after it are all there.
        const qsizetype end = lf + 1 + qsizetype(*size);
        if (received.size() <= end)
            return m_state;
        if (received[end] == '\n') {
            m_at = end + 1;
        } else if (received[end] == '\r') {
            if (received.size() == end + 1)
                return m_state;
            if (received[end + 1] != '\n')
                return m_state = State::Broken;
            m_at = end + 2;
        } else {
            return m_state = State::Broken;
        }
    }
}
