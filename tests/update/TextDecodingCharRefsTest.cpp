#include "update/TextDecoding.h"

#include "tests/update/CharRefsOracle.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <random>

namespace {

struct Case {
    const char* name;
    QString text;
    QString expected;
};

QString units(std::initializer_list<char16_t> list) {
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

const Case kCases[] = {
    {"Chinese character", "&#20013;", QString::fromUtf8("中")},
    {"same reference twice", "&#65;x&#65;", "AxA"},
    {"produced & starts a reference with the text after", "&#38;#65;", "A"},
    {"surrogate pair", "&#55357;&#56832;", QString::fromUtf8("😀")},
    {"no reference", "plain & text; #1", "plain & text; #1"},
    {"empty", "", ""},
    {"zero", "a&#0;b", units({u'a', 0, u'b'})},
    {"highest value", "&#65535;", units({0xFFFF})},
    {"leading zeros", "&#000000000000000065;", "A"},
    {"lone surrogate kept as a unit", "&#56832;x", units({0xDE00, u'x'})},
    {"value too large stays", "&#65536;&#99999999999999999999;", "&#65536;&#99999999999999999999;"},
    {"hexadecimal stays", "&#x41;", "&#x41;"},
    {"empty reference stays", "&#;", "&#;"},
    {"no semicolon stays", "&#65", "&#65"},
    {"sign or space stays", "&#+65;&#-1;&# 65;&#65 ;", "&#+65;&#-1;&# 65;&#65 ;"},
    {"full-width digits stay", QString::fromUtf8("&#６５;"), QString::fromUtf8("&#６５;")},
    {"malformed, then well-formed", "&#&#65;", "&#A"},
    {"produced digit completes an earlier reference", "&#6&#53;;", "A"},
    {"produced ; closes an earlier reference", "&#65&#59;", "A"},
    {"produced # after &", "&&#35;65;", "A"},
    {"cascade through many &", "&#38;#38;#38;#38;#65;", "A"},
    {"produced ; alone stays", "&#59;", ";"},
    {"produced & and # stay", "&#38;&#35;", "&#"},
    {"text kept around references", "<info>a&#20013;b</info>",
     QString::fromUtf8("<info>a中b</info>")},
};

} // namespace

TEST(DecodeCharRefs, DecodesWellFormedReferencesAndKeepsTheRest) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeCharRefs(c.text), c.expected);
        EXPECT_EQ(decodeCharRefsByRescan(c.text), c.expected);
    }
}

// Random short texts dense with "&", "#", ";" and the digits of 35 ("#"), 38 ("&"), 48..57
// (digits) and 59 (";"), so that replacements keep forming new references, both with the text
// before them and with the text after.
TEST(DecodeCharRefs, EqualsTheRescanningTranscriptionOnRandomTexts) {
    const QString letters = "&#;0134568x9";
    const QString tokens[] = {"&#",    "&",     "#",     ";",     "38;", "35;",    "59;",
                              "65;",   "3",     "5",     "8",     "0",   "x",      "&#38;",
                              "&#35;", "&#59;", "&#51;", "&#53;", "&#5", "65536;", "&#0"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter(0, letters.size() - 1);
    std::uniform_int_distribution<int> token(0, std::size(tokens) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 250000; ++round) {
        QString text;
        const int n = length(rng);
        for (int i = 0; i < n; ++i)
            text += round % 2 ? QString(letters[letter(rng)]) : tokens[token(rng)];
        ASSERT_EQ(DecodeCharRefs(text), decodeCharRefsByRescan(text)) << text.toStdString();
    }
}

// A decoder that rescans from the start needs hours on these; the bound only has to tell linear
// from quadratic, in sanitizer builds too.
TEST(DecodeCharRefs, EndsQuicklyOnLongTexts) {
    const int n = 100000;
    const Case rows[] = {
        {"deep cascade", "&#38;" + QString("#38;").repeated(n) + "#65;", "A"},
        {"long run of leading zeros", "&#" + QString("0").repeated(1000000) + "65;", "A"},
        {"long digit runs never closed",
         QString("&#" + QString("1").repeated(1000) + ";").repeated(1000),
         QString("&#" + QString("1").repeated(1000) + ";").repeated(1000)},
        {"digits built one reference at a time", "&#" + QString("&#48;").repeated(n) + "&#59;",
         units({0})},
        {"many distinct references", QString("&#20013;&#65;&#38;#66;").repeated(n / 2),
         QString::fromUtf8("中AB").repeated(n / 2)},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(r.name);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(DecodeCharRefs(r.text), r.expected);
        EXPECT_LT(timer.elapsed(), 20000);
    }
}
