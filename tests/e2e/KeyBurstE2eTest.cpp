// Keys typed faster than windows open: a burst of accelerators sent without delay to the main
// window. A button's accelerator clicks it a moment after the key, so the later keys of a
// burst are already on their way when the first one's window opens. Whatever the order, the
// program stays up, at most one of its modal windows (check, update, question) shows, and it
// closes in order afterwards.
#include "tests/e2e/E2eFixture.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

struct BurstRow {
    const char* name;
    QStringList keys;
    // Which modal window the burst leaves open: 'c' check, 'u' update, 'b' a box of the main
    // window, 0 none (the main window switched variants).
    char opens;
};

const BurstRow kBursts[] = {
    {"CheckThenSwitch", {"alt+1", "alt+0"}, 'c'},
    {"CheckTwiceUpgradeTwiceUpdate", {"alt+1", "alt+1", "alt+3", "alt+3", "alt+2"}, 'c'},
    {"CheckUpdateUpgradeSwitch", {"alt+1", "alt+2", "alt+3", "alt+0"}, 'c'},
    {"UpgradeThenSwitch", {"alt+3", "alt+0"}, 'b'},
    {"UpgradeCheckUpdate", {"alt+3", "alt+1", "alt+2"}, 'b'},
    {"UpdateThenSwitch", {"alt+2", "alt+0"}, 'u'},
    {"UpdateUpgradeSwitch", {"alt+2", "alt+3", "alt+0"}, 'u'},
    {"SwitchThenCheck", {"alt+0", "alt+1"}, 0},
};

void PrintTo(const BurstRow& row, std::ostream* os) {
    *os << row.name;
}

class KeyBurst : public E2eTest, public ::testing::WithParamInterface<std::tuple<bool, BurstRow>> {
protected:
    const VariantInfo& variant() const {
        return std::get<0>(GetParam()) ? unicodeVariant() : ansiVariant();
    }
    const VariantInfo& otherVariant() const {
        return std::get<0>(GetParam()) ? ansiVariant() : unicodeVariant();
    }

    // The modal windows of both variants and the program's boxes, visible now.
    QStringList modalWindows() const {
        XSession& x = XSession::instance();
        QStringList found;
        for (const VariantInfo* v : {&ansiVariant(), &unicodeVariant()})
            found << x.windows(v->checkWindow) << x.windows(v->updateWindow);
        found << x.windows(kBoxName);
        return found;
    }

    QStringList mainWindows() const {
        XSession& x = XSession::instance();
        return x.windows(ansiVariant().mainWindow) + x.windows(unicodeVariant().mainWindow);
    }

    // Gives the main window the focus, then sends every key at once (xdotool's own 12 ms
    // between keys is already slower than a fast typist).
    bool sendBurst(const QStringList& keys) {
        XSession& x = XSession::instance();
        const QString main = x.windows(variant().mainWindow).value(0);
        if (main.isEmpty())
            return false;
        const bool focused = waitUntil(
            [&] {
                x.activate(main);
                return x.activeWindow() == main &&
                       runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).out ==
                           main;
            },
            10000);
        return focused && runTool(QStringLiteral("xdotool"),
                                  QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                              QStringLiteral("0")} +
                                      keys)
                                  .exitCode == 0;
    }

    // Closes what is open the way a user would: questions answered No (Escape), the modal
    // window and then the main window with Alt+F4. The program must end by itself.
    void closeInOrder() {
        XSession& x = XSession::instance();
        // The upgrade asks its next question as soon as the last one is answered.
        for (int i = 0; i < 4; ++i) {
            if (!waitUntil([&] { return !x.windows(kBoxName).isEmpty(); }, i == 0 ? 0 : 1500))
                break;
            answerBox(QStringLiteral("Escape"));
        }
        for (const VariantInfo* v : {&ansiVariant(), &unicodeVariant()}) {
            for (const QString& regex : {v->checkWindow, v->updateWindow}) {
                if (x.windows(regex).isEmpty())
                    continue;
                press(regex, QStringLiteral("alt+F4"));
                EXPECT_TRUE(app().waitNoWindow(regex, 10000)) << regex.toStdString();
            }
        }
        const QStringList mains = mainWindows();
        ASSERT_EQ(mains.size(), 1);
        press(x.windowName(mains.first()) == QStringLiteral("V8urer") ? ansiVariant().mainWindow
                                                                      : unicodeVariant().mainWindow,
              QStringLiteral("alt+F4"));
        ASSERT_TRUE(app().waitExit(10000)) << "the program did not end";
        EXPECT_EQ(app().exitCode(), 0) << app().output().toStdString();
    }
};

} // namespace

TEST_P(KeyBurst, LeavesTheProgramUpWithAtMostOneModalWindow) {
    const BurstRow& row = std::get<1>(GetParam());
    startIn(variant());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(sendBurst(row.keys));

    const QString* expected = row.opens == 'c'   ? &variant().checkWindow
                              : row.opens == 'u' ? &variant().updateWindow
                              : row.opens == 'b' ? &kBoxName
                                                 : nullptr;
    XSession& x = XSession::instance();
    if (expected) {
        EXPECT_FALSE(expectWindow(*expected, 10000).isEmpty());
    } else {
        EXPECT_FALSE(expectWindow(otherVariant().mainWindow, 10000).isEmpty());
    }
    // The clicks still on their way arrive within a few hundred milliseconds; watch past that
    // for a second window or the program's end.
    QElapsedTimer watch;
    watch.start();
    QStringList modals;
    QStringList mains;
    while (watch.elapsed() < 1500) {
        ASSERT_TRUE(app().isRunning()) << "the program ended: " << app().output().toStdString();
        modals = modalWindows();
        mains = mainWindows();
        ASSERT_LE(modals.size(), 1) << "names: " << [&] {
            QStringList names;
            for (const QString& id : modals)
                names << x.windowName(id);
            return names.join(QStringLiteral(" | ")).toStdString();
        }();
        ASSERT_EQ(mains.size(), 1);
        QTest::qWait(100);
    }
    EXPECT_EQ(modals.size(), expected ? 1 : 0);
    if (expected && modals.size() == 1) {
        EXPECT_TRUE(x.windows(*expected).contains(modals.first()))
            << x.windowName(modals.first()).toStdString();
    }
    // Only the switch of its own burst changes the stored variant; a queued one is dropped.
    const QByteArray stored = variantConfig(expected ? variant().unicode : !variant().unicode);
    EXPECT_EQ(read(QStringLiteral("kaplet.cfg")), stored);
    closeInOrder();
    EXPECT_EQ(read(QStringLiteral("kaplet.cfg")), stored);
}

INSTANTIATE_TEST_SUITE_P(E2e, KeyBurst,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kBursts)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Unicode_" : "Ansi_") +
                                    std::get<1>(info.param).name;
                         });
