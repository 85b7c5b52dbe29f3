#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The content codings a server may apply to the page although the request names none.

// How a body was coded, from one Content-Encoding name (any case; "x-gzip" is gzip).
enum class ContentCoding { Identity, Gzip, Deflate, Unknown };
ContentCoding contentCodingNamed(QByteArrayView name);

// The body with the coding undone: gzip (one member or several one after another), or deflate
// (the zlib format that HTTP names so, or the bare deflate data that some servers send
// instead). nullopt when the data is corrupt, cut short, followed by anything but another gzip
// member, or inflates to more than limit bytes: each is a failed transfer, never a part page.
std::optional<QByteArray> inflateBody(QByteArrayView data, ContentCoding coding, qsizetype limit);
