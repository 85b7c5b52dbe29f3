#include "platform/net/ProxyLookup.h"
#include "tests/net/NetFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(ProxyLookup, NoProxyMatchesAsCurlReadsIt) {
    struct Row {
        const char* noProxy;
        const char* host;
        int port;
        bool direct;
    };
    const Row rows[] = {
        {"", "example.com", 80, false},
        {"*", "example.com", 80, true},
        {" * ", "anything.invalid", 443, true},
        {"example.com", "example.com", 80, true},
        {"example.com", "www.example.com", 80, true},
        {".example.com", "www.example.com", 80, true},
        {".example.com", "example.com", 80, true},
        {"example.com", "notexample.com", 80, false},
        {"example.com", "example.com.cn", 80, false},
        {"EXAMPLE.com", "Www.Example.COM", 80, true},
        {"example.com.", "www.example.com", 80, true},
        {"example.com", "example.com.", 80, true},
        {"a.org, example.com", "example.com", 80, true},
        {"a.org example.com", "example.com", 80, true},
        {"a.org,,  ,example.com", "x.example.com", 80, true},
        {"a.org,b.org", "example.com", 80, false},
        {"example.com:8080", "example.com", 8080, true},
        {"example.com:8080", "example.com", 80, false},
        {"localhost,127.0.0.1", "127.0.0.1", 80, true},
        {"127.0.0.1", "127.0.0.2", 80, false},
        {"127.0.0.0/8", "127.0.0.2", 80, true},
        {"10.0.0.0/8", "127.0.0.2", 80, false},
        {"::1", "::1", 80, true},
        {"[::1]", "::1", 80, true},
        {"[::1]:3000", "::1", 3000, true},
        {"[::1]:3000", "::1", 80, false},
        {"::1", "[::1]", 80, true},
        {"fd00::/8", "fd00::2", 80, true},
        {"0:0:0:0:0:0:0:1", "::1", 80, true},
        {"*.example.com", "www.example.com", 80, false}, // curl knows no wildcards but "*" alone
        {"*,example.com", "other.org", 80, false},
        {"1.2.3.4", "1.2.3.4.example.com", 80, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.noProxy) + " / " + row.host);
        EXPECT_EQ(noProxyMatches(QString::fromLatin1(row.noProxy), QString::fromLatin1(row.host),
                                 row.port),
                  row.direct);
    }
}

TEST(ProxyLookup, ProxyAddressesAreReadWithTheirCredentials) {
    struct Row {
        const char* address;
        bool usable;
        const char* hostPort;
        QByteArray user, password, authorization;
    };
    const Row rows[] = {
        {"http://127.0.0.1:3128", true, "127.0.0.1:3128", {}, {}, {}},
        {"http://127.0.0.1:3128/", true, "127.0.0.1:3128", {}, {}, {}},
        {"127.0.0.1:3128", true, "127.0.0.1:3128", {}, {}, {}},
        {"HTTP://Proxy.Example:8080", true, "proxy.example:8080", {}, {}, {}},
        {"http://proxy.example", true, "proxy.example:1080", {}, {}, {}},
        {"http://[::1]:3128", true, "[::1]:3128", {}, {}, {}},
        {"http://alice:s3cret@proxy:3128", true, "proxy:3128", "alice", "s3cret",
         "Basic YWxpY2U6czNjcmV0"},
        {"http://al%40ice:p%3Aw%25@proxy:3128", true, "proxy:3128", "al@ice", "p:w%",
         "Basic " + QByteArray("al@ice:p:w%").toBase64()},
        {"http://bob@proxy:3128", true, "proxy:3128", "bob", "", "Basic Ym9iOg=="},
        {"socks5://127.0.0.1:1080", false, "", {}, {}, {}},
        {"https://127.0.0.1:3128", false, "", {}, {}, {}},
        {"direct://", false, "", {}, {}, {}},
        {"http://:3128", false, "", {}, {}, {}},
        {"http://proxy:99999", false, "", {}, {}, {}},
        {"", false, "", {}, {}, {}},
        {"http://pro xy:3128", false, "", {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const auto proxy = parseProxyAddress(QString::fromLatin1(row.address));
        ASSERT_EQ(proxy.has_value(), row.usable);
        if (!proxy)
            continue;
        EXPECT_EQ(proxy->hostPort(), QString::fromLatin1(row.hostPort));
        EXPECT_EQ(proxy->user, row.user);
        EXPECT_EQ(proxy->password, row.password);
        EXPECT_EQ(proxy->authorizationValue(), row.authorization);
    }
    EXPECT_EQ(proxyFailedReason(*parseProxyAddress("http://[::1]:3128"), "连接被拒绝"),
              QStringLiteral("无法通过代理服务器 [::1]:3128 连接: 连接被拒绝。"));
}

// The environment that curl and wget read, through libproxy.
TEST(ProxyLookup, EnvironmentProxyFoundPerUrlWithCurlsNoProxy) {
    ScopedEnv http("http_proxy", "http://alice:pw@127.0.0.1:3128");
    ScopedEnv https("https_proxy", "http://127.0.0.1:3129");
    ScopedEnv httpUpper("HTTP_PROXY", QByteArray());
    ScopedEnv httpsUpper("HTTPS_PROXY", QByteArray());
    ScopedEnv all("all_proxy", QByteArray());
    ScopedEnv noProxy("no_proxy", "internal.example, .corp.example,[::1],*.wild.example");
    ScopedEnv noProxyUpper("NO_PROXY", QByteArray());
    // No desktop session: the environment is the only configuration.
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", QByteArray());
    ScopedEnv session("DESKTOP_SESSION", QByteArray());
    ScopedEnv kde("KDE_FULL_SESSION", QByteArray());
    ScopedEnv gnome("GNOME_DESKTOP_SESSION_ID", QByteArray());
    struct Row {
        const char* url;
        const char* hostPort; // empty: direct
        QByteArray user;
    };
    const Row rows[] = {
        {"http://update.example/notice.html", "127.0.0.1:3128", "alice"},
        {"https://update.example/notice.html", "127.0.0.1:3129", {}},
        {"http://internal.example/x", "", {}},
        {"https://a.corp.example/x", "", {}},
        {"https://corp.example/x", "", {}},
        {"http://[::1]:8080/x", "", {}},
        {"http://notinternal.example/x", "127.0.0.1:3128", "alice"},
        // curl knows no wildcard but "*" alone (libproxy would go direct here).
        {"http://www.wild.example/x", "127.0.0.1:3128", "alice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const auto proxy = proxyForUrl(QUrl(QString::fromLatin1(row.url)));
        EXPECT_EQ(proxy ? proxy->hostPort() : QString(), QString::fromLatin1(row.hostPort));
        if (proxy) {
            EXPECT_EQ(proxy->user, row.user);
        }
    }
    EXPECT_EQ(qgetenv("no_proxy"), "internal.example, .corp.example,[::1],*.wild.example");
    ScopedEnv everything("no_proxy", "*");
    EXPECT_FALSE(proxyForUrl(QUrl("http://update.example/")).has_value());
}

TEST(ProxyLookup, NoProxyConfiguredMeansDirect) {
    std::vector<std::unique_ptr<ScopedEnv>> unset;
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        unset.push_back(std::make_unique<ScopedEnv>(name, QByteArray()));
    EXPECT_FALSE(proxyForUrl(QUrl("http://update.example/")).has_value());
    EXPECT_FALSE(proxyForUrl(QUrl("https://update.example/")).has_value());
}
