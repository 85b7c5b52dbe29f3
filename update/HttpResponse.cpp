#include "update/HttpResponse.h"

#include <QUrl>

#include <algorithm>
#include <limits>

// Layout read here (HTTP/1.x):
//   status line   "HTTP/1." digit SP three digits [SP reason phrase] line end
//   header lines  name ":" value line end, up to an empty line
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

bool isHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '-' ||
           c == '_' || c == ':';
}

} // namespace

QByteArray hostHeaderValue(const UpdateTarget& target) {
    QByteArray host = target.host.toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (target.port != 80)
        host += ':' + QByteArray::number(target.port);
    return host;
}

std::optional<HttpHead> parseHttpHead(QByteArrayView received) {
    std::optional<Line> line = lineAt(received, 0);
    // A status line cut short is still one: the headers that never came are simply missing.
    std::optional<HttpHead> head = statusLine(line ? line->text : received);
    if (!head)
        return std::nullopt;
    QByteArray codings;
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
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            codings += (codings.isEmpty() ? "" : ",") + value.toByteArray();
        else if (name.compare("Location", Qt::CaseInsensitive) == 0 && !head->location)
            head->location = value.toByteArray();
    }
    head->chunked = endsInChunked(codings);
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
    std::optional<QByteArray> body =
        decodeChunked(QByteArrayView(received).sliced(head->bodyStart));
    if (!body)
        return std::nullopt;
    return received.first(head->bodyStart) + *body;
}

std::optional<UpdateTarget> redirectTarget(QByteArrayView location, const UpdateTarget& from) {
    const QUrl base = QUrl::fromEncoded("http://" + hostHeaderValue(from) + from.path);
    const QUrl reference = QUrl::fromEncoded(location.toByteArray(), QUrl::TolerantMode);
    if (location.isEmpty() || !reference.isValid())
        return std::nullopt;
    const QUrl url = base.resolved(reference);
    if (!url.isValid() || url.scheme() != u"http" || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty() || !std::all_of(host.begin(), host.end(), [](QChar c) {
            return c.unicode() < 0x80 && isHostByte(char(c.unicode()));
        }))
        return std::nullopt;
    const int port = url.port(80);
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
    return UpdateTarget{host, quint16(port), path};
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
