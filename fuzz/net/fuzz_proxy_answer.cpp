// A proxy's answer to CONNECT, whatever the proxy sends.
#include "platform/net/ProxyAnswer.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Aborts on a false condition, so the fuzzer reports any broken promise as a crash.
void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray received(reinterpret_cast<const char*>(data), qsizetype(size));
    const ProxyAnswer answer = parseConnectAnswer(received);
    // Whatever bytes arrive, the reported phrase is at most 100 printable ASCII characters.
    require(answer.phrase.size() <= 100);
    for (char c : answer.phrase)
        require(c >= 0x20 && c < 0x7f);
    switch (answer.result) {
    case ProxyAnswer::Result::Complete: {
        require(answer.status >= 100 && answer.status <= 999);
        // Here length counts the bytes the answer took up, so it lies within the input and within
        // kMaxSize.
        require(answer.length > 0 && answer.length <= received.size() &&
                answer.length <= ProxyAnswer::kMaxSize);
        // The answer alone reads the same; what follows it never changes it.
        const ProxyAnswer alone = parseConnectAnswer(received.first(answer.length));
        require(alone.result == answer.result && alone.status == answer.status &&
                alone.phrase == answer.phrase && alone.length == answer.length);
        // Appending a blank line and more bytes after the input must leave the status and the
        // answer's length unchanged.
        const ProxyAnswer more = parseConnectAnswer(received + "\r\n\r\nxyz");
        require(more.status == answer.status && more.length == answer.length);
        break;
    }
    case ProxyAnswer::Result::Incomplete:
        // An answer counts as incomplete only while fewer than kMaxSize bytes have arrived, and it
        // reports no length.
        require(received.size() < ProxyAnswer::kMaxSize && answer.length == 0);
        break;
    case ProxyAnswer::Result::TooLarge:
        require(received.size() >= ProxyAnswer::kMaxSize);
        break;
    case ProxyAnswer::Result::Malformed:
        // A malformed answer carries neither a status nor a length.
        require(answer.status == 0 && answer.length == 0);
        break;
    }
    return 0;
}
