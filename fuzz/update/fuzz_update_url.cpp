// Where a Location leads, on any bytes, from an http and from an https page: every target makes
// a sound request, an https page never leads to http, and a target's own URL leads back to it.
#include "update/HttpResponse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void check(const QByteArray& location, const UpdateTarget& from) {
    const std::optional<UpdateTarget> target = redirectTarget(location, from);
    if (!target)
        return;
    require(!target->host.isEmpty() && target->port != 0);
    require(target->scheme == u"http" || target->scheme == u"https");
    require(!from.isTls() || target->isTls());
    require(target->path.startsWith('/'));
    require(std::all_of(target->path.begin(), target->path.end(),
                        [](char c) { return c > ' ' && c < 0x7F; }));
    const QByteArray host = hostHeaderValue(*target);
    require(std::all_of(host.begin(), host.end(), [](char c) { return c > ' ' && c < 0x7F; }));
    require(redirectTarget(targetUrl(*target), from) == target);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray location(reinterpret_cast<const char*>(data), qsizetype(size));
    check(location, UpdateTarget{QStringLiteral("example.com"), 8080, "/dir/page.html?q=1"});
    check(location, UpdateTarget{QStringLiteral("example.com"), 443, "/a/b", "https"});
    return 0;
}
