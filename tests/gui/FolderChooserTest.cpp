// The folder chooser's decision: a folder with game files is taken at once; any other only
// when the user confirms it, No being the default, and No goes back to the chooser.
#include "tests/support/ScriptedWindowServices.h"
#include "tests/support/TempDir.h"

#include "app/FolderChooser.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kQuestion =
    QStringLiteral("所选目录中没有找到游戏文件 (kaplet.cfg 或 PAK 文件)。仍然使用此目录吗?");

class FolderChoice : public ::testing::Test {
protected:
    QByteArray folder(const QString& name) {
        QDir(dir.path()).mkpath(name);
        return QFile::encodeName(dir.file(name));
    }
    TempDir dir;
    ScriptedWindowServices boxes;
};

} // namespace

TEST_F(FolderChoice, GameFolderIsTakenWithoutAQuestion) {
    dir.write(QStringLiteral("game/rnr_bg/a.pak"), "x");
    EXPECT_TRUE(useChosenFolder(boxes, nullptr, folder(QStringLiteral("game"))));
    EXPECT_TRUE(boxes.prompts().empty());
}

TEST_F(FolderChoice, OtherFolderIsTakenOnlyOnYes) {
    const QByteArray wine = folder(QStringLiteral(".wine/dosdevices/c:/Games"));
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        boxes.clear();
        boxes.answer(yes);
        EXPECT_EQ(useChosenFolder(boxes, nullptr, wine), yes);
        ASSERT_EQ(boxes.prompts().size(), 1u);
        EXPECT_EQ(boxes.prompts()[0].text, kQuestion);
        EXPECT_EQ(boxes.prompts()[0].caption, QStringLiteral("R8Ired"));
        EXPECT_EQ(boxes.prompts()[0].style, BoxStyle::CautiousQuestion);
    }
}

// No keeps the chooser open: the next folder picked is asked about again, and cancelling
// after a No chooses nothing.
TEST_F(FolderChoice, NoReturnsToTheChooser) {
    const QByteArray empty = folder(QStringLiteral("empty"));
    dir.write(QStringLiteral("game/KAPLET.CFG"), "");
    const QByteArray game = folder(QStringLiteral("game"));

    boxes.chooseFolders({empty, game});
    boxes.answer(false);
    EXPECT_EQ(chooseGameFolder(), game);
    EXPECT_EQ(boxes.texts(), QStringList{kQuestion});

    boxes.clear();
    boxes.chooseFolders({empty, empty});
    boxes.answers({false, true});
    EXPECT_EQ(chooseGameFolder(), empty);
    EXPECT_EQ(boxes.texts(), QStringList({kQuestion, kQuestion}));

    boxes.clear();
    boxes.chooseFolders({empty});
    boxes.answer(false);
    EXPECT_EQ(chooseGameFolder(), QByteArray());
    EXPECT_EQ(boxes.chooserStarts().size(), 3);
    EXPECT_FALSE(boxes.chooserStarts().contains(QByteArray()));
}
