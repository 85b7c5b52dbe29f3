/*
 * Checks the registry-path store: values written with regWrite come back from regRead with their
 * value and type, keyed by the exact path string, and refused or failed writes leave nothing
 * behind. The fixture points the store at a file in a fresh temporary folder before each test and
 * clears the override afterwards, so tests neither see each other's entries nor touch the user's
 * real store. The last test runs without the fixture to check the default location.
 */
#include "platform/RegistryStore.h"
#include "tests/support/TempDir.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

const QString kLoadControls = "HKCU\\Software\\Microsoft\\VBA\\Security\\LoadControlsInForms";

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { RegistryStore::setStoreFile(m_dir.file("config/registry.json")); }
    void TearDown() override { RegistryStore::setStoreFile({}); }
    TempDir m_dir;
};

TEST_F(RegistryStoreTest, KeepsPathValueAndTypeAsGiven) {
    ASSERT_TRUE(RegistryStore::regWrite(kLoadControls, 1, "REG_DWORD"));
    ASSERT_TRUE(RegistryStore::regWrite("HKCU\\Software\\R8Ired\\Name", "节奏", "REG_SZ"));

    const auto dword = RegistryStore::regRead(kLoadControls);
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->value.toInt(), 1);
    EXPECT_EQ(dword->type, "REG_DWORD");
    const auto text = RegistryStore::regRead("HKCU\\Software\\R8Ired\\Name");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value.toString(), "节奏");
    // Paths are kept exactly: no case folding, no separator rewriting.
    EXPECT_FALSE(RegistryStore::regRead(kLoadControls.toLower()));
    EXPECT_FALSE(
        RegistryStore::regRead("HKCU/Software/Microsoft/VBA/Security/LoadControlsInForms"));
}

TEST_F(RegistryStoreTest, RewritingAPathReplacesItsValueAndKeepsTheOthers) {
    ASSERT_TRUE(RegistryStore::regWrite("HKCU\\A", 1, "REG_DWORD"));
    ASSERT_TRUE(RegistryStore::regWrite("HKCU\\B", "b", "REG_SZ"));
    // The third write changes both the value and the type of HKCU\A, from the DWORD 1 to the
    // string "text" as REG_EXPAND_SZ, while B keeps "b".
    ASSERT_TRUE(RegistryStore::regWrite("HKCU\\A", "text", "REG_EXPAND_SZ"));
    EXPECT_EQ(RegistryStore::regRead("HKCU\\A")->value.toString(), "text");
    EXPECT_EQ(RegistryStore::regRead("HKCU\\A")->type, "REG_EXPAND_SZ");
    EXPECT_EQ(RegistryStore::regRead("HKCU\\B")->value.toString(), "b");
}

TEST_F(RegistryStoreTest, RefusedWritesStoreNothing) {
    const struct {
        const char* name;
        QString path;
        QVariant value;
        QString type;
    } rows[] = {
        {"UnknownType", kLoadControls, 1, "REG_QWORD_OOPS"},
        {"EmptyPath", "", 1, "REG_DWORD"},
        {"NoValue", kLoadControls, QVariant(), "REG_DWORD"},
    };
    // Each row pairs one bad argument with otherwise valid ones. The read afterwards checks that
    // the refused write left no entry at that path, including the empty path.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(RegistryStore::regWrite(row.path, row.value, row.type));
        EXPECT_FALSE(RegistryStore::regRead(row.path));
    }
}

TEST_F(RegistryStoreTest, UnwritableStoreReportsFailure) {
    // The store's folder is a regular file: "not a directory", even for root.
    RegistryStore::setStoreFile(m_dir.write("blocker", "file") + "/registry.json");
    EXPECT_FALSE(RegistryStore::regWrite(kLoadControls, 1, "REG_DWORD"));
}

TEST_F(RegistryStoreTest, DamagedStoreIsReplacedOnTheNextWrite) {
    // Unparsable JSON reads as no entry rather than as an error, and the next write succeeds by
    // discarding it.
    m_dir.write("config/registry.json", "{ not json");
    EXPECT_FALSE(RegistryStore::regRead(kLoadControls));
    ASSERT_TRUE(RegistryStore::regWrite(kLoadControls, 1, "REG_DWORD"));
    EXPECT_EQ(RegistryStore::regRead(kLoadControls)->value.toInt(), 1);
}

TEST(RegistryStore, LivesInTheUsersConfigurationFolder) {
    // This is a plain TEST, so no override is set and storeFile() gives the default path.
    EXPECT_EQ(RegistryStore::storeFile(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  "/R8Ired/registry.json");
}

} // namespace
