// Letter case in section and key names at the edges of the alphabet: A and Z fold like every
// letter between them, and the characters just outside the letters do not fold at all.
#include "platform/ini/IniProfile.h"

#include "tests/platform/IniText.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const IniEncoding kAllEncodings[] = {IniEncoding::Ansi, IniEncoding::Utf16LE, IniEncoding::Utf8,
                                     IniEncoding::Utf16BE};

TEST(ProfileNameCase, FirstAndLastLettersMatchInTheOtherCaseAndTheirNeighboursDoNot) {
    const struct {
        const char* name;
        const char* text;
        const char* section;
        const char* key;
        std::optional<QString> expected;
    } rows[] = {
        {"Z in the file, z asked", "[ZONE]\r\nZETA=1", "zone", "zeta", "1"},
        {"z in the file, Z asked", "[zone]\r\nzeta=1", "ZONE", "ZETA", "1"},
        {"A in the file, a asked", "[AREA]\r\nALPHA=1", "area", "alpha", "1"},
        {"a in the file, A asked", "[area]\r\nalpha=1", "AREA", "ALPHA", "1"},
        {"mixed at both ends", "[aZ]\r\nZa=1", "Az", "zA", "1"},
        {"only Z differs", "[z]\r\nz=1", "Z", "Z", "1"},
        // '@' sits before 'A' and '`' before 'a'; '[' follows 'Z' and '{' follows 'z'.
        {"at sign is no capital grave accent", "[s]\r\n@=1", "s", "`", std::nullopt},
        {"grave accent is no small at sign", "[s]\r\n`=1", "s", "@", std::nullopt},
        {"opening bracket is no capital brace", "[s]\r\nk[=1", "s", "k{", std::nullopt},
        {"brace is no small bracket", "[s]\r\nk{=1", "s", "k[", std::nullopt},
        {"underscore is not folded", "[s]\r\n_=1", "s", "\x7f", std::nullopt},
    };
    TempDir dir;
    for (IniEncoding enc : kAllEncodings) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(encodingName(enc)) + ": " + row.name);
            const QString path = dir.write("t.ini", iniBytes(enc, QString::fromLatin1(row.text)));
            EXPECT_EQ(getProfileString(path, QString::fromLatin1(row.section),
                                       QString::fromLatin1(row.key)),
                      row.expected);
        }
    }
}

// A write in the other letter case replaces the value under the file's own spelling.
TEST(ProfileNameCase, WriteWithZInTheOtherCaseReplacesTheKey) {
    TempDir dir;
    for (IniEncoding enc : kAllEncodings) {
        SCOPED_TRACE(encodingName(enc));
        const QString path = dir.write("t.ini", iniBytes(enc, "[ZONE]\r\nzeta=1\r\n"));
        ASSERT_TRUE(writeProfileString(path, "zone", "ZETA", "2"));
        EXPECT_EQ(hexOf(dir.read("t.ini")), hexOf(iniBytes(enc, "[ZONE]\r\nzeta=2\r\n")));
        ASSERT_TRUE(deleteProfileKey(path, "zOnE", "ZeTa"));
        EXPECT_EQ(hexOf(dir.read("t.ini")), hexOf(iniBytes(enc, "[ZONE]\r\n")));
    }
}

} // namespace
