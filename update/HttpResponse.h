#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// The little of HTTP/1.x that the update check reads in a response: the status line, two
// headers, the chunked framing of a body and where a redirect leads. Pure functions on bytes
// from the network; none of them trusts a length it reads, and each runs in linear time.

// A place to fetch the page from: the host and port to connect to and the request line's path
// (with any query). The path holds printable ASCII only, no spaces.
struct UpdateTarget {
    QString host;
    quint16 port = 80;
    QByteArray path;

    bool operator==(const UpdateTarget&) const = default;
};

// The value of the "Host: " request piece: the host, with the port when it is not 80.
QByteArray hostHeaderValue(const UpdateTarget& target);

struct HttpHead {
    int status = 0;                     // the three digits of the status line
    QByteArray reason;                  // the reason phrase as received, maybe empty
    bool complete = false;              // the empty line that ends the headers was received
    qsizetype bodyStart = 0;            // just after that empty line (complete only)
    bool chunked = false;               // the last transfer coding is "chunked"
    std::optional<QByteArray> location; // the first Location header, spaces around removed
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
// stay in front, byte for byte. Data that isn't an HTTP/1.x response with a chunked body comes
// back unchanged. nullopt for broken or cut-short framing: that is a failed transfer.
std::optional<QByteArray> removeChunkedFraming(const QByteArray& received);

// Where a Location header leads from the page at from: an absolute "http://" URL (port 80
// unless it names one) or a reference relative to from. nullopt for anything this check can't
// fetch: another scheme (https), user information, a missing or malformed host.
std::optional<UpdateTarget> redirectTarget(QByteArrayView location, const UpdateTarget& from);

// 301, 302, 303, 307 and 308.
bool isRedirectStatus(int status);
