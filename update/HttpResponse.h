#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// The little of HTTP/1.x that the update check reads in a response: the status line, a few
// headers, the framing of a body and where a redirect leads. Pure functions on bytes from the
// network; none of them trusts a length it reads, and each runs in linear time.

// A place to fetch the page from: the scheme ("http" or "https"), the host and port to connect
// to and the request line's path (with any query). The path holds printable ASCII only, no
// spaces.
struct UpdateTarget {
    QString host;
    quint16 port = 80;
    QByteArray path;
    QString scheme = QStringLiteral("http");

    bool isTls() const { return scheme == u"https"; }
    bool operator==(const UpdateTarget&) const = default;
};

// 443 for "https", 80 otherwise.
quint16 defaultPort(const QString& scheme);

// The value of the "Host: " request piece: the host, with the port when it is not the scheme's
// default.
QByteArray hostHeaderValue(const UpdateTarget& target);
// The target as a URL: scheme "://" the Host piece's value and the path.
QByteArray targetUrl(const UpdateTarget& target);

struct HttpHead {
    int status = 0;                     // the three digits of the status line
    QByteArray reason;                  // the reason phrase as received, maybe empty
    bool complete = false;              // the empty line that ends the headers was received
    qsizetype bodyStart = 0;            // just after that empty line (complete only)
    bool chunked = false;               // the last transfer coding is "chunked"
    bool transferCoded = false;         // any Transfer-Encoding header came
    std::optional<QByteArray> location; // the first Location header, spaces around removed
    // Content-Length when every such header holds the same decimal number (a list of equal
    // numbers counts as one); nullopt when none came or they are malformed or disagree.
    std::optional<qint64> contentLength;
    // Every Content-Encoding value, in order, joined by ","; empty when none came.
    QByteArray contentCodings;
};

// The status line ("HTTP/1." digit, a space, three digits, optionally a space and a phrase) and
// the headers at the very start of received. Lines may end in CR LF or in LF alone. nullopt when
// the data doesn't start with such a status line.
std::optional<HttpHead> parseHttpHead(QByteArrayView received);

// The data of a chunked body without its framing: size lines (hexadecimal, any case, leading
// zeros, extensions after ";"), the line end after each chunk's data, the last chunk and the
// trailer. nullopt when the framing is malformed, a size doesn't fit 64 bits, or the data ends
// before the empty line after the last chunk. Bytes after that line are not part of the body.
std::optional<QByteArray> decodeChunked(QByteArrayView body);

// The received bytes with a chunked body's framing removed: the status line and the headers
// stay in front, byte for byte. Data that isn't an HTTP/1.x response with a chunked body (204
// and 304 answers have none) comes back unchanged. nullopt for broken or cut-short framing: that is a failed transfer.
std::optional<QByteArray> removeChunkedFraming(const QByteArray& received);

// Where a Location header leads from the page at from: an absolute "http://" or "https://" URL
// (the scheme's port unless it names one) or a reference relative to from. nullopt for anything
// this check can't or won't fetch: another scheme, user information, a missing or malformed
// host, and a step down from https to http (the page would travel unprotected).
std::optional<UpdateTarget> redirectTarget(QByteArrayView location, const UpdateTarget& from);

// Tells, as the bytes of one response arrive, whether its framing says it is complete: the
// Content-Length reached, or the last chunk and the trailer of a chunked body. Feed it all the
// bytes received so far after each arrival; it resumes where it stopped, so a whole transfer
// costs linear time. A response without a known length (no head, HTTP/1.0 style, a malformed
// length) stays Open until the server closes.
class ResponseEnd {
public:
    enum class State { Open, Complete, Broken };
    // The longest size or trailer line of a chunked body, and the longest head, that are
    // waited for; a longer chunk line is Broken, a longer head means the length is unknown.
    static constexpr qsizetype kMaxLine = 64 * 1024;

    State update(QByteArrayView received);
    // Complete: the response's length; bytes after it belong to nothing.
    qsizetype size() const { return m_size; }
    // Whether the framing names an end that hasn't been reached: a close now cuts the page.
    bool awaitsEnd() const { return m_body == Body::Length || m_body == Body::Chunked; }

private:
    enum class Body { Head, UntilClose, Length, Chunked, Trailer };
    State m_state = State::Open;
    Body m_body = Body::Head;
    qsizetype m_at = 0; // Head: where the search for its end resumes; Chunked: the next line
    qint64 m_length = 0;
    qsizetype m_size = 0;
};

// 301, 302, 303, 307 and 308.
bool isRedirectStatus(int status);
