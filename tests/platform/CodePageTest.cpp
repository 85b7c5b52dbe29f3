/*
 * Checks the code-page conversions. Text becomes bytes with each unmappable character turned into
 * '?', and bytes become text with invalid sequences turned into U+FFFD. Text also makes a round
 * trip through the ANSI code page, and the decoder carries nothing between calls.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace {

struct EncodeCase {
    const char* name;
    QString text;
    QByteArray expected;
};

TEST(TextToBytes, EachCharacterThatCodePage936LacksBecomesOneQuestionMark) {
    // A surrogate pair counts as one character, and each lone surrogate still yields exactly one
    // '?'.
    const EncodeCase rows[] = {
        {"ASCII", "abc=1", "abc=1"},
        {"Chinese", u"中文"_qs, "\xD6\xD0\xCE\xC4"},
        {"euro sign is 0x80", u"€"_qs, "\x80"},
        {"snowman is not in 936", u"a☃b"_qs, "a?b"},
        {"surrogate pair is one character", u"a😀b"_qs, "a?b"},
        {"lone high surrogate", QString("a") + QChar(0xD800) + "b", "a?b"},
        {"lone low surrogate at the end", QString("a") + QChar(0xDC00), "a?"},
        {"mixed", u"中☃文😀😀"_qs, "\xD6\xD0?\xCE\xC4??"},
    };
    for (const EncodeCase& row : rows) {
        // All rows share one assertion, so the trace names the failing row.
        SCOPED_TRACE(row.name);
        // Hex strings are compared so a failure shows which byte differs.
        EXPECT_EQ(textToBytes(row.text, kCpAnsi).toHex(' '), row.expected.toHex(' '));
    }
}

TEST(BytesToText, InvalidBytesBecomeReplacementCharacters) {
    struct Row {
        const char* name;
        QByteArray bytes;
        int codePage;
        QString expected;
    };
    // U+FFFD is the replacement character that each invalid sequence below is expected to yield.
    const QString fffd(QChar(0xFFFD));
    const Row rows[] = {
        {"GBK pair", "\xD6\xD0", kCpAnsi, u"中"_qs},
        {"lone lead byte at the end", "a\x81", kCpAnsi, "a" + fffd},
        {"lead byte before ASCII keeps the ASCII", "\x81=", kCpAnsi, fffd + "="},
        {"broken UTF-8", "a\xE4\xB8", kCpUtf8, "a" + fffd + fffd},
        {"lone lead byte in GB18030", "\x81", kCpGb18030, fffd},
        {"GB18030 four bytes", "\x81\x30\x81\x30", kCpGb18030, QString(QChar(0x80))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bytesToText(row.bytes, row.codePage), row.expected);
    }
}

TEST(ThroughAnsi, KeepsWhatCodePage936HoldsAndMarksTheRest) {
    EXPECT_EQ(throughAnsi(u"_2,粉红心;_3,钻石星"_qs), u"_2,粉红心;_3,钻石星"_qs);
    EXPECT_EQ(throughAnsi(u"x☃😀"_qs), "x??");
}

TEST(TextDecoder, DecodesManyPiecesIndependently) {
    TextDecoder decoder(kCpAnsi);
    EXPECT_EQ(decoder.decode("\xD6"), QString(QChar(0xFFFD))); // no state carried over
    EXPECT_EQ(decoder.decode("\xD0"), QString(QChar(0xFFFD)));
    // Only a complete sequence within one call forms a character, so callers must not split
    // multibyte input across calls.
    EXPECT_EQ(decoder.decode("\xD6\xD0"), u"中"_qs);
}

} // namespace
