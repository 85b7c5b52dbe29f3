#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The answer of a proxy to "CONNECT host:port": its status line and headers up to the empty
// line. Bytes after the empty line are not part of it.
struct ProxyAnswer {
    enum class Result {
        Incomplete, // no empty line yet, within the size bound: read more
        Complete,
        Malformed, // not an HTTP status line, or a line that is not a header
        TooLarge,  // no empty line within kMaxSize bytes
    };
    static constexpr qsizetype kMaxSize = 16 * 1024;

    Result result = Result::Incomplete;
    int status = 0;
    // The status line's phrase, printable ASCII only, at most 100 characters.
    QByteArray phrase;
    // Bytes of the status line and headers, the empty line included (Complete only).
    qsizetype length = 0;
};

ProxyAnswer parseConnectAnswer(QByteArrayView bytes);
