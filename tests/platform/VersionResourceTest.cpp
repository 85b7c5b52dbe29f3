/*
 * Tests reading version resources. readVersionInfo must find a version block anywhere in a file's
 * bytes and fill a VersionInfo from its fixed block and from the first translation's string table.
 * VerQueryValueW must resolve backslash paths inside a block without answering outside it, and
 * WideBytesToString must decode little-endian pairs up to the first NUL pair. Reader cases start
 * from standardDescription(), change one thing with describe() or damage the serialized bytes with
 * damaged(), and state the expected record as a change to standardRecord().
 */
#include "platform/VersionResource.h"
#include "tests/support/TempDir.h"
#include "tests/support/VersionBlob.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using VersionResourceWriter::Description;

namespace {

// The record readVersionInfo should give for the unchanged standard description; its four numeric
// parts match FileVer 1.2.3.4.
VersionInfo standardRecord() {
    VersionInfo v;
    v.FileVer = "1.2.3.4";
    v.Major = 1;
    v.Minor = 2;
    v.Revision = 3;
    v.Build = 4;
    v.CompanyName = "R8Ired Developers";
    v.FileDescription = "V8urer";
    v.FileVersion = "1.2.3.4";
    v.InternalName = "R8Ired";
    v.OriginalFilename = "R8Ired.exe";
    v.ProductName = "R8Ired";
    return v;
}

// Serializes a copy of the standard description after change has edited it, so each case differs
// from the standard in one spot.
QByteArray describe(const std::function<void(Description&)>& change) {
    Description d = standardDescription();
    change(d);
    return toBytes(d);
}

// Finds a string by key in the first table. On a miss it records a test failure but still returns
// the first entry, so the caller keeps a valid reference; this needs that table to be non-empty.
VersionResourceWriter::StringEntry& entry(Description& d, const std::u16string& key) {
    for (auto& s : d.tables[0].strings) {
        if (s.key == key)
            return s;
    }
    ADD_FAILURE() << "no such key in the standard description";
    return d.tables[0].strings[0];
}

// Uses a seeded generator, so calls with the same seed give the same filler and failures repeat.
QByteArray randomBytes(qsizetype count, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

QByteArray damaged(const std::function<void(QByteArray&)>& damage) {
    QByteArray bytes = toBytes(standardDescription());
    damage(bytes);
    return bytes;
}

// Keeps FileVer and the four numeric parts, which are the fixed-block fields, and resets every
// string field. This is the expectation when no string table is read.
void clearStrings(VersionInfo& v) {
    VersionInfo fixedOnly;
    fixedOnly.FileVer = v.FileVer;
    fixedOnly.Major = v.Major;
    fixedOnly.Minor = v.Minor;
    fixedOnly.Revision = v.Revision;
    fixedOnly.Build = v.Build;
    v = fixedOnly;
}

struct ReaderCase {
    const char* name;
    std::function<QByteArray()> file;
    std::function<void(VersionInfo&)> expect; // changes from standardRecord()
};

void asIs(VersionInfo&) {}

void setParts(VersionInfo& v, const QString& fileVer, int major, int minor, int revision,
              int build) {
    v.FileVer = fileVer;
    v.Major = major;
    v.Minor = minor;
    v.Revision = revision;
    v.Build = build;
}
void emptyRecord(VersionInfo& v) {
    v = VersionInfo{};
}

const ReaderCase kReaderCases[] = {
    {"StandardResourceReadsEveryField", [] { return toBytes(standardDescription()); }, asIs},
    {"CodePageZeroPadsBeforeTheHalvesAreSwapped",
     [] {
         return describe([](Description& d) {
             // The table key is built from both halves as four zero-padded hex digits each, first
             // half first. So 0x0804 and 0x0000 give "08040000", the table holding the standard
             // strings.
             d.translations = {{0x0804, 0x0000}};
             auto strings = d.tables[0].strings;
             // A table under the unswapped key must not be the one read.
             d.tables = {{u"00000804", {{u"CompanyName", u"unswapped"}}}, {u"08040000", strings}};
         });
     },
     asIs},
    {"OnlyTheFirstTranslationCounts",
     [] {
         return describe([](Description& d) {
             // There are two translations. The first one's table "040904E4" holds only CompanyName
             // "First", so every other string is expected empty even though the standard
             // "080404B0" table is still present.
             d.translations = {{0x0409, 0x04E4}, {0x0804, 0x04B0}};
             d.tables.push_back({u"040904E4", {{u"CompanyName", u"First"}}});
         });
     },
     [](VersionInfo& v) {
         clearStrings(v);
         v.CompanyName = "First";
     }},
    {"PartsOf65535StayUnsigned",
     [] { return describe([](Description& d) {
              // A part of 65535 must read as 65535, not as a negative 16-bit number.
              d.fileVersion = {65535, 0, 65535, 1};
          }); },
     [](VersionInfo& v) { setParts(v, "65535.0.65535.1", 65535, 0, 65535, 1); }},
    {"FileVerComesFromTheFixedBlockNotTheStringTable",
     [] { return describe([](Description& d) {
              d.fileVersion = {9, 8, 7, 6};
          }); },
     [](VersionInfo& v) { setParts(v, "9.8.7.6", 9, 8, 7, 6); }},
    {"NulInTheMiddleCutsTheValue",
     [] {
         return describe([](Description& d) {
             // The explicit length of 7 keeps the NUL after "V8" inside the literal, and reading
             // the value stops there.
             entry(d, u"FileDescription").value = std::u16string(u"V8\0urer", 7);
         });
     },
     [](VersionInfo& v) { v.FileDescription = "V8"; }},
    {"ValueWithoutNulReadsWhole",
     [] {
         return describe([](Description& d) { entry(d, u"FileDescription").terminated = false; });
     },
     asIs},
    {"ZeroLengthValueIsEmpty",
     [] {
         return describe([](Description& d) {
             entry(d, u"FileDescription") = {u"FileDescription", u"", false};
         });
     },
     [](VersionInfo& v) { v.FileDescription.clear(); }},
    {"MissingKeyStaysEmptyAndTheOthersAreRead",
     [] {
         return describe([](Description& d) {
             std::erase_if(d.tables[0].strings, [](auto& s) { return s.key == u"CompanyName"; });
         });
     },
     [](VersionInfo& v) { v.CompanyName.clear(); }},
    {"KeysCompareCaseInsensitively",
     [] {
         return describe([](Description& d) {
             // The table key in lowercase hex and an upper-case string key must both still match.
             d.tables[0].key = u"080404b0";
             entry(d, u"CompanyName").key = u"COMPANYNAME";
         });
     },
     asIs},
    {"NonAsciiValueReadsAsUtf16",
     [] { return describe([](Description& d) { entry(d, u"CompanyName").value = u"节奏 ♪"; }); },
     [](VersionInfo& v) { v.CompanyName = QStringLiteral("节奏 ♪"); }},
    {"MissingFixedBlockLeavesTheVersionEmpty",
     [] { return describe([](Description& d) { d.hasFixed = false; }); },
     [](VersionInfo& v) { setParts(v, "", 0, 0, 0, 0); }},
    // The block then ends right after the fixed block, with no child at all.
    {"FixedBlockAloneGivesTheVersionAndNoStrings",
     [] {
         return describe([](Description& d) {
             d.hasTranslation = false;
             d.tables.clear();
         });
     },
     clearStrings},
    {"FixedBlockAloneAtTheEndOfTheFile",
     [] {
         // The string-less block placed after 333 random bytes ends exactly at the end of the
         // file, with nothing after it.
         return randomBytes(333, 3) + describe([](Description& d) {
                    d.hasTranslation = false;
                    d.tables.clear();
                });
     },
     clearStrings},
    {"MissingTranslationLeavesTheStringsEmpty",
     [] { return describe([](Description& d) { d.hasTranslation = false; }); }, clearStrings},
    {"EmptyTranslationTableLeavesTheStringsEmpty",
     [] { return describe([](Description& d) { d.translations.clear(); }); }, clearStrings},
    {"TranslationWithoutItsTableLeavesTheStringsEmpty",
     [] { return describe([](Description& d) {
              // The only translation names a "040904B0" table that does not exist, and the
              // standard table is not used in its place.
              d.translations = {{0x0409, 0x04B0}};
          }); },
     clearStrings},
    {"ResourceAfterRandomBytesAtAnOddOffset",
     [] { return randomBytes(1001, 1) + toBytes(standardDescription()) + randomBytes(500, 2); },
     asIs},
    {"ResourceInAPeLikeContainer",
     [] {
         // Builds a PE-shaped file. The 32-bit value at 0x3C points at the "PE" signature at 0x80,
         // the name ".rsrc" sits at 0x178, and the resource starts at 0x600 followed by zero
         // padding. The reader must still find the resource there.
         QByteArray pe("MZ");
         pe.resize(0x3C, '\0');
         pe += QByteArray("\x80\0\0\0", 4);
         pe.resize(0x80, '\0');
         pe += QByteArray("PE\0\0", 4);
         pe.resize(0x178, '\0');
         pe += QByteArray(".rsrc\0\0\0", 8);
         pe.resize(0x600, '\0');
         return pe + toBytes(standardDescription()) + QByteArray(0x200, '\0');
     },
     asIs},
    {"KeySplitBetweenTwoReads",
     [] { return QByteArray((1 << 20) - 20, 'x') + toBytes(standardDescription()); }, asIs},
    {"ImplausibleKeyBeforeTheResourceIsPassedOver",
     [] {
         // Takes the first 40 bytes of a real block and sets its first 16-bit field, the root
         // length, to 7. The scan must move past this fragment to the real block behind it.
         QByteArray decoy = toBytes(standardDescription()).left(40);
         setU16(decoy, 0, 7);
         return decoy + toBytes(standardDescription());
     },
     asIs},
    {"BadSignatureBeforeTheResourceIsPassedOver",
     [] {
         QByteArray decoy = describe([](Description& d) { d.fileVersion = {5, 5, 5, 5}; });
         decoy[40] = 0;
         return decoy + toBytes(standardDescription());
     },
     asIs},
    {"EmptyFileHasNoResource", [] { return QByteArray(); }, emptyRecord},
    {"TruncatedResourceIsNotAResource",
     [] {
         const QByteArray blob = toBytes(standardDescription());
         // Keeps half a block: the root's length field still claims the full size, which runs past
         // the end of the data, so nothing is read.
         return blob.left(blob.size() / 2);
     },
     emptyRecord},
    {"RootShorterThanItsOwnHeaderIsNotAResource",
     [] { return damaged([](QByteArray& b) { setU16(b, 0, 10); }); }, emptyRecord},
    {"ChildOfLengthZeroEndsTheWalk",
     [] { return damaged([](QByteArray& b) { setU16(b, nodeOffset(b, "CompanyName"), 0); }); },
     clearStrings},
    {"ChildLongerThanItsParentEndsTheWalk",
     [] { return damaged([](QByteArray& b) { setU16(b, nodeOffset(b, "080404B0"), 0xFFFF); }); },
     clearStrings},
    {"KeyRunningPastItsNodeEndsTheWalk",
     [] { return damaged([](QByteArray& b) { setU16(b, nodeOffset(b, "CompanyName"), 12); }); },
     clearStrings},
    {"ValueClaimingMoreThanItsNodeIsCutToTheNode",
     [] {
         // The value-length field two bytes into the FileDescription node claims 0x7FFF. The value
         // is cut at the node's end and still reads as "V8urer".
         return damaged(
             [](QByteArray& b) { setU16(b, nodeOffset(b, "FileDescription") + 2, 0x7FFF); });
     },
     asIs},
    {"TranslationShorterThanOneEntryLeavesTheStringsEmpty",
     [] { return damaged([](QByteArray& b) { setU16(b, nodeOffset(b, "Translation") + 2, 2); }); },
     clearStrings},
};

class ReadVersionInfo : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReadVersionInfo, GivesTheExpectedRecord) {
    // The expectation is the standard record changed by the row's expect function, compared field
    // by field through fieldsOf.
    VersionInfo expected = standardRecord();
    GetParam().expect(expected);
    EXPECT_EQ(fieldsOf(readVersionInfo(GetParam().file())), fieldsOf(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadVersionInfo, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadVersionInfo, MissingFileAndFolderGiveTheEmptyRecord) {
    TempDir dir;
    const VersionInfo empty;
    // A missing file and a path that names a folder both give a default-constructed VersionInfo.
    EXPECT_EQ(fieldsOf(CAppProbe::GetVersionInfo(dir.file("absent.exe"))), fieldsOf(empty));
    EXPECT_EQ(fieldsOf(CAppProbe::GetVersionInfo(dir.path())), fieldsOf(empty));
}

struct QueryCase {
    const char* name;
    const char16_t* subBlock;
    bool found;
    // bytes is the size of the returned data. length is the count VerQueryValueW reports:
    // characters including the NUL for strings, bytes otherwise.
    qsizetype bytes;
    quint32 length;
};

// An empty path and "\" both give the 52-byte fixed block. ProductName "R8Ired" is 6 characters
// plus the NUL, so it has length 7 and 14 bytes. Repeated backslashes and letter case are ignored,
// but a path below a leaf or a prefix of a key finds nothing.
const QueryCase kQueryCases[] = {
    {"FixedBlock", u"\\", true, 52, 52},
    {"EmptyPathIsTheRoot", u"", true, 52, 52},
    {"Translation", u"\\VarFileInfo\\Translation", true, 4, 4},
    {"StringLengthCountsCharactersWithTheNul", u"\\StringFileInfo\\080404B0\\ProductName", true, 14,
     7},
    {"RepeatedSeparatorsAndCase", u"\\\\stringfileinfo\\\\080404b0\\PRODUCTNAME", true, 14, 7},
    {"MissingKey", u"\\StringFileInfo\\080404B0\\Comments", false, 0, 0},
    {"PathBelowALeaf", u"\\StringFileInfo\\080404B0\\ProductName\\More", false, 0, 0},
    {"KeyPrefixIsNotTheKey", u"\\StringFileInfo\\080404B0\\Product", false, 0, 0},
};

TEST(VerQueryValueW, FindsValuesBySubBlockPath) {
    const QByteArray block = toBytes(standardDescription());
    for (const QueryCase& row : kQueryCases) {
        SCOPED_TRACE(row.name);
        const auto value = VersionResource::VerQueryValueW(block, row.subBlock);
        // A wrong found flag ends the whole test, since the checks after it would read an absent
        // value.
        ASSERT_EQ(value.has_value(), row.found);
        if (!value)
            continue;
        EXPECT_EQ(value->bytes.size(), row.bytes);
        EXPECT_EQ(value->length, row.length);
    }
}

// Every truncation and every overwritten byte: queries fail or answer inside the block.
TEST(VerQueryValueW, NeverAnswersOutsideADamagedBlock) {
    const QByteArray block = toBytes(standardDescription());
    const char16_t* paths[] = {u"\\", u"\\VarFileInfo\\Translation",
                               u"\\StringFileInfo\\080404B0\\ProductName",
                               u"\\StringFileInfo\\080404B0\\CompanyName"};
    auto check = [&](const QByteArray& bytes) {
        for (const char16_t* path : paths) {
            const auto value = VersionResource::VerQueryValueW(bytes, path);
            if (!value)
                continue;
            ASSERT_GE(value->bytes.data(), bytes.constData());
            ASSERT_LE(value->bytes.data() + value->bytes.size(), bytes.constData() + bytes.size());
            // For text answers length counts 16-bit characters, so it is doubled before it is
            // compared with the byte count.
            ASSERT_LE(value->length * (value->isText ? 2 : 1), quint32(value->bytes.size()));
        }
    };
    for (qsizetype size = 0; size <= block.size(); ++size)
        check(block.left(size));
    // After every prefix, each single byte is overwritten in turn with 0x00, 0x01 and 0xFF, giving
    // three checks per byte of the block.
    for (qsizetype at = 0; at < block.size(); ++at) {
        for (char b : {'\0', '\x01', '\xFF'}) {
            QByteArray bytes = block;
            bytes[at] = b;
            check(bytes);
        }
    }
}

TEST(WideBytesToString, ReadsLittleEndianPairsUpToTheFirstNulPair) {
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
    } rows[] = {
        {"Empty", QByteArray(), ""},
        {"NoNul",
         QByteArray("R\0"
                    "8\0",
                    4),
         "R8"},
        {"NulPairInTheMiddle",
         QByteArray("R\0\0\0"
                    "8\0",
                    6),
         "R"},
        {"HighByteFirstCharacter", QByteArray("\x82\x82", 2), QString(QChar(0x8282))},
        {"ZerosAcrossAPairBoundaryAreNoNul", QByteArray("a\0\0b", 4), QString("a") + QChar(0x6200)},
        {"OddLengthKeepsTheLastByte", QByteArray("a\0b", 3), "ab"},
    };
    // Each pair is read low byte first, so "\x82\x82" gives U+8282. "a\0\0b" gives 'a' and then
    // the pair 0x00,0x62 as U+6200, because only an aligned zero pair ends the text. A lone last
    // byte becomes a character of its own.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CAppProbe::WideBytesToString(row.bytes), row.expected);
    }
}

} // namespace
