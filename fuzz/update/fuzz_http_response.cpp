// The HTTP reading of the update check on any received bytes: the head, the chunk decoder,
// the end of a response as it arrives, redirect targets and the outcome of a whole response.
#include "update/HttpResponse.h"
#include "update/UpdateNotice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// A target must make a sound request: a host and one printable word of a path.
void checkTarget(const std::optional<UpdateTarget>& target) {
    if (!target)
        return;
    require(!target->host.isEmpty() && target->port != 0);
    require(target->path.startsWith('/'));
    require(std::all_of(target->path.begin(), target->path.end(),
                        [](char c) { return c > ' ' && c < 0x7F; }));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray received(reinterpret_cast<const char*>(data), qsizetype(size));
    const UpdateTarget from{QStringLiteral("example.com"), 8080, "/dir/page.html?q=1"};

    // Only a chunked HTTP/1.x response changes, and its head stays in front byte for byte.
    const std::optional<HttpHead> head = parseHttpHead(received);
    const std::optional<QByteArray> unframed = removeChunkedFraming(received);
    if (!head || !head->chunked)
        require(unframed == received);
    else if (unframed)
        require(head->complete && unframed->startsWith(received.first(head->bodyStart)));

    // Whatever decodes, framed again in pieces of another size, decodes to the same data.
    if (const std::optional<QByteArray> body = decodeChunked(received)) {
        QByteArray framed;
        for (qsizetype at = 0; at < body->size(); at += 7)
            framed += QByteArray::number(std::min<qsizetype>(7, body->size() - at), 16) + "\r\n" +
                      body->mid(at, 7) + "\r\n";
        framed += "0\r\n\r\n";
        require(decodeChunked(framed) == body);
    }

    if (head && head->location)
        checkTarget(redirectTarget(*head->location, from));
    checkTarget(redirectTarget(received, from));

    // The end of the response is the same whether the bytes come at once or in pieces, and a
    // chunked answer it calls complete unframes.
    ResponseEnd whole;
    const ResponseEnd::State state = whole.update(received);
    ResponseEnd pieces;
    ResponseEnd::State pieceState = ResponseEnd::State::Open;
    const qsizetype step = size > 0 ? 1 + data[0] % 13 : 1;
    for (qsizetype at = step; pieceState == ResponseEnd::State::Open; at += step) {
        pieceState = pieces.update(QByteArrayView(received).first(std::min(at, received.size())));
        if (at >= received.size())
            break;
    }
    require(pieceState == state);
    if (state == ResponseEnd::State::Complete) {
        require(pieces.size() == whole.size() && whole.size() <= received.size());
        if (head && head->chunked)
            require(removeChunkedFraming(received.first(whole.size())).has_value());
    }

    const ResponseOutcome outcome = readResponse(received, from, 1 << 20);
    if (outcome.kind == ResponseOutcome::Kind::Redirect)
        checkTarget(outcome.next);
    if (head)
        serverReason(head->status, head->reason);
    return 0;
}
