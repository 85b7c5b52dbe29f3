/*
 * Drives the update window's check against a local HTTP server: each test sets the server's reply,
 * points the update endpoint at it, presses cmDetect, and then compares the texts txInfo showed,
 * the message boxes raised and the INFO/UPDATE key of kaplet.cfg. InfoWatch records each new
 * txInfo text and can run one action when a given text appears, which is how tests close the
 * window or press again partway through a check. UpdateWindowTest builds a fresh window for each
 * test and clears the endpoint override on teardown. UpdateFromMainWindow instead starts the whole
 * program, opens the window through the main window's cmUpdate and redirects the registry to a
 * temporary file. Every suite runs for both variants.
 */
#include "tests/gui/GuiFixture.h"

#include "app/FormsModule.h"
#include "config/CIniFile.h"
#include "platform/RegistryStore.h"
#include "tests/support/SupportHttpServer.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// The three status texts a successful check shows, in this order, before its result.
const QString kConnecting = QStringLiteral("正在连接到服务器...");
const QString kDownloading = QStringLiteral("正在下载更新内容...");
const QString kAnalysing = QStringLiteral("正在分析更新内容...");
// The text of the information box raised only when a notice differs from the stored one.
const QString kNewNotice = QStringLiteral("您有新的更新消息!");
// Read back through RegistryStore after the main window has opened the update window.
const QString kRegistryPath =
    QStringLiteral("HKCU\\Software\\Microsoft\\VBA\\Security\\LoadControlsInForms");

// The notice escaped as page text: ver 1.2, info a <br> b.
const QByteArray kEscapedNotice = "&lt;t8inf&gt;&lt;ver&gt;1.2&lt;/ver&gt;&lt;info&gt;a&lt;br&gt;b"
                                  "&lt;/info&gt;&lt;/t8inf&gt;";
// What kaplet.cfg keeps: the content of t8inf with the entities turned back into markup.
const QString kEscapedStored = QStringLiteral("<ver>1.2</ver><info>a<br>b</info>");
// The version line, an empty line, then the info with each <br> as CR LF, as written into txInfo.
const QString kEscapedDisplay = QStringLiteral("最新版本: 1.2\r\n\r\na\r\nb");

// A notice stored beforehand, so that failing or closed checks can be seen to show it and leave it
// in place.
const QString kOldNotice = QStringLiteral("<ver>0.9</ver><info>old</info>");

// Wraps the body in a minimal HTML page and returns the whole HTTP response, with a UTF-8 HTML
// content type.
QByteArray page(const QByteArray& inBody) {
    return HttpReply::response("<html><body><p>" + inBody + "</p></body></html>",
                               "text/html; charset=utf-8");
}

// A reply that sends the given bytes and then closes the connection, which ends the download.
HttpReply answerWith(const QByteArray& bytes) {
    return HttpReply().send(bytes).close();
}

// txInfo keeps a CR LF as one paragraph break and gives it back as LF; a lone CR left in the
// box would come back as a break too, so the comparison is with LF line ends throughout.
QString asShown(const QString& text) {
    // For example, "a\r\nb" becomes "a\nb", which is what toPlainText gives back for that text.
    return QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Returns the window unshown; the caller decides when to show it.
std::unique_ptr<QWidget> updateWindow(Variant variant) {
    // The program maps 宋体 to an installed face at start-up; windows made here need it too.
    installFontSubstitutes();
    return std::unique_ptr<QWidget>(createForm(FormKind::Update, variant));
}

QString shotFolder() {
    // The shots go to a gui-shots folder beside the folder named by R8_BIN_DIR.
    return QDir::cleanPath(qEnvironmentVariable("R8_BIN_DIR") + "/../gui-shots");
}

} // namespace

// Watches one update window's txInfo: every text it shows, and an action when a text appears.
class InfoWatch {
public:
    explicit InfoWatch(QWidget* window) : m_box(window->findChild<QPlainTextEdit*>("txInfo")) {
        // Without a txInfo nothing is connected, texts stays empty and shown() reports "<no
        // txInfo>".
        if (!m_box)
            return;
        // The connection's context is the box, so the handler stops when the box is destroyed.
        QObject::connect(m_box, &QPlainTextEdit::textChanged, m_box, [this] {
            QString text = m_box->toPlainText();
            // A text equal to the previous one is not recorded again, so a status set twice in a
            // row counts once.
            if (!texts.isEmpty() && texts.last() == text)
                return;
            texts << text;
            if (m_action && text == m_when) {
                // The action is moved out before it is scheduled, so it runs at most once even if
                // the same text shows again.
                auto action = std::move(m_action);
                m_action = {};
                // Runs from the check's own wait, as a user's action would.
                QTimer::singleShot(0, m_box, action);
            }
        });
    }
    // Once, when txInfo shows text.
    void when(const QString& text, std::function<void()> action) {
        // A second call replaces an action that has not run yet.
        m_when = text;
        m_action = std::move(action);
    }
    QString shown() const { return m_box ? m_box->toPlainText() : QStringLiteral("<no txInfo>"); }

    // Public so that tests can clear it between checks; it holds texts in the order they appeared.
    QStringList texts;

private:
    QPlainTextEdit* m_box;
    QString m_when;
    std::function<void()> m_action;
};

class UpdateWindowTest : public GuiTest, public ::testing::WithParamInterface<Variant> {
protected:
    bool unicode() const { return GetParam() == Variant::Unicode; }

    // The endpoint is set before the window is made; the watch is attached after show, so its
    // texts start empty.
    void SetUp() override {
        GuiTest::SetUp();
        useServer(server.port());
        window = updateWindow(GetParam());
        window->show();
        info = std::make_unique<InfoWatch>(window.get());
    }
    // The watch goes before the window, so it never holds a pointer to a destroyed txInfo.
    void TearDown() override {
        info.reset();
        window.reset();
        setUpdateEndpointForTests(std::nullopt);
        GuiTest::TearDown();
    }

    // Tests with a refused or silent server pass 8000 ms and then require the check to end within
    // 4000 ms. That shows the refusal or the close ended the check, not the wait limit.
    static void useServer(quint16 port, int waitLimitMs = 5000) {
        setUpdateEndpointForTests(UpdateEndpoint{QStringLiteral("127.0.0.1"), port, waitLimitMs});
    }
    static void storeNotice(const QString& notice) {
        // Writes kaplet.cfg in the game folder the same way the program does, so the bytes read
        // afterwards already include the notice.
        CIniFile ini;
        ini.setIniFileName(gamePath("kaplet.cfg"));
        ini.WriteIniKey("INFO", "UPDATE", notice);
    }
    QPlainTextEdit* txInfo() const { return child<QPlainTextEdit>(window.get(), "txInfo"); }
    QPushButton* cmDetect() const { return child<QPushButton>(window.get(), "cmDetect"); }
    // A press of cmDetect; returns when the check is over.
    qint64 detect() {
        // Returns the elapsed milliseconds, which the failure and closing tests bound.
        QElapsedTimer timer;
        timer.start();
        click(window.get(), "cmDetect");
        return timer.elapsed();
    }

    // Declared before window, so the port exists by the time SetUp hands it to useServer.
    SupportHttpServer server;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<InfoWatch> info;
};

TEST_P(UpdateWindowTest, OpensWithItsCaptionControlsAndPlaces) {
    QWidget* w = window.get();
    EXPECT_EQ(w->objectName(), unicode() ? "fmUpdate" : "frmUpdate");
    EXPECT_EQ(w->windowTitle(),
              unicode() ? "T8Vedud单机更新检测工具 (Unicode版)" : "T8Vedud单机更新检测工具");
    // The two variants differ by one or two pixels in size; equal minimum and maximum sizes mean
    // the window cannot be resized.
    EXPECT_EQ(w->size(), unicode() ? QSize(310, 314) : QSize(312, 316));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());

    ASSERT_NE(cmDetect(), nullptr);
    EXPECT_EQ(cmDetect()->text(), "&1.请按下此按钮检测");
    // The "&1" in the caption marks 1 as the mnemonic, which gives the Alt+1 shortcut.
    EXPECT_EQ(cmDetect()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_1));
    EXPECT_TRUE(cmDetect()->isEnabled());
    EXPECT_EQ(cmDetect()->geometry(), unicode() ? QRect(72, 16, 152, 32) : QRect(72, 16, 161, 33));

    ASSERT_NE(txInfo(), nullptr);
    EXPECT_EQ(txInfo()->geometry(), unicode() ? QRect(8, 56, 296, 248) : QRect(8, 56, 297, 249));
    EXPECT_EQ(txInfo()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(txInfo()->toPlainText(), "");

    // fmUpdate names "宋体" 9 pt; frmUpdate's default font is the same, not the desktop's.
    for (QWidget* part : {w, static_cast<QWidget*>(cmDetect()), static_cast<QWidget*>(txInfo())}) {
        EXPECT_EQ(part->font().family(), "宋体") << part->objectName().toStdString();
        EXPECT_EQ(part->font().pointSize(), 9) << part->objectName().toStdString();
    }
}

// The first check stores the notice and announces it with one box; the same page a second time
// announces nothing.
TEST_P(UpdateWindowTest, NewNoticeIsAnnouncedOnceStoredAndShownFromItsBeginning) {
    server.setReply(answerWith(page(kEscapedNotice)));
    detect();

    ASSERT_EQ(boxes->prompts().size(), 1u);
    const auto& box = boxes->prompts()[0];
    EXPECT_EQ(box.text, kNewNotice);
    EXPECT_EQ(box.caption, "R8Ired");
    EXPECT_EQ(box.style, BoxStyle::Information);
    // The box is owned by the update window, not by the main window or by no window.
    EXPECT_EQ(box.owner, window.get());

    EXPECT_EQ(info->texts,
              QStringList({kConnecting, kDownloading, kAnalysing, asShown(kEscapedDisplay)}));
    EXPECT_EQ(txInfo()->blockCount(), 4) << "CR LF is one line break, not two";
    // The cursor at 0, with no selection and the scroll bar at the top, means the notice is shown
    // from its first line.
    EXPECT_EQ(txInfo()->textCursor().position(), 0);
    EXPECT_FALSE(txInfo()->textCursor().hasSelection());
    EXPECT_EQ(txInfo()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(iniValue("INFO", "UPDATE"), kEscapedStored);

    // The same page again: nothing new to announce, the same display.
    boxes->clear();
    info->texts.clear();
    detect();
    EXPECT_TRUE(boxes->prompts().empty());
    EXPECT_EQ(info->texts,
              QStringList({kConnecting, kDownloading, kAnalysing, asShown(kEscapedDisplay)}));
    EXPECT_EQ(iniValue("INFO", "UPDATE"), kEscapedStored);
    // One connection per check: the second check does not reuse the first connection.
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_P(UpdateWindowTest, AnsiWindowShowsTheNoticeThroughCodePage936) {
    // 中 exists in code page 936; the emoji (two references, one surrogate pair) does not.
    server.setReply(answerWith(page("&lt;t8inf&gt;&lt;ver&gt;2.0&lt;/ver&gt;&lt;info&gt;中&#55357;"
                                    "&#56832;&lt;/info&gt;&lt;/t8inf&gt;")));
    detect();
    // The ANSI window goes through code page 936; the surrogate pair has no character there and
    // becomes a single "?".
    EXPECT_EQ(info->shown(), unicode() ? QStringLiteral("最新版本: 2.0\n\n中😀")
                                       : QStringLiteral("最新版本: 2.0\n\n中?"));
    // What is stored is the notice itself, whatever the window can show.
    EXPECT_EQ(iniValue("INFO", "UPDATE"),
              QStringLiteral("<ver>2.0</ver><info>中&#55357;&#56832;</info>"));
    EXPECT_EQ(boxes->texts(), QStringList({kNewNotice}));
}

TEST_P(UpdateWindowTest, FailuresShowTheStoredNoticeAtOnceAndKeepIt) {
    // The stored notice as it is shown, following the failure message.
    const QString oldShown = QStringLiteral("最新版本: 0.9\n\nold");
    struct Row {
        const char* name;
        bool refused; // else the server answers with a page without a notice
        bool stored;
        QString expected;
    } rows[] = {
        {"connection refused, nothing stored", true, false,
         QStringLiteral("下载出错,请重试...\n\n\n原来的更新内容:\n最新版本: ^ERROR\n\n^ERROR")},
        {"connection refused, a notice stored", true, true,
         QStringLiteral("下载出错,请重试...\n\n\n原来的更新内容:\n") + oldShown},
        {"page without a notice", false, true,
         QStringLiteral("下载出错,请重试...\n找不到更新内容,可能是本工具已过期,请下载新版本。\n\n"
                        "原来的更新内容:\n") +
             oldShown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the same file, so no row sees a notice stored by the row before.
        writeFile("kaplet.cfg", "[INFO]\r\nUNICODE=0\r\n");
        if (row.stored)
            storeNotice(kOldNotice);
        // After a failure the file must be byte for byte the same, so nothing at all may be
        // written.
        const QByteArray before = readFile("kaplet.cfg");
        // A long limit: a refused connection must not wait for it.
        useServer(row.refused ? SupportHttpServer::closedPort() : server.port(), 8000);
        server.setReply(answerWith(page("<p>nothing here</p>")));

        // The limit is 8000 ms, so finishing under 4000 ms shows the failure was reported without
        // waiting out the limit.
        EXPECT_LT(detect(), 4000);
        EXPECT_EQ(info->shown(), row.expected);
        EXPECT_EQ(txInfo()->textCursor().position(), 0);
        EXPECT_TRUE(boxes->prompts().empty());
        EXPECT_EQ(readFile("kaplet.cfg"), before);
    }
}

TEST_P(UpdateWindowTest, ClosingTheWindowDuringACheckEndsItAndTouchesNothing) {
    struct Row {
        const char* name;
        bool accepting;
        QString closeWhen;
    } rows[] = {
        {"while connecting", false, kConnecting},
        {"while downloading", true, kDownloading},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A server that never accepts keeps the check at kConnecting; an accepting one that holds
        // the reply lets it reach kDownloading.
        std::unique_ptr<SupportHttpServer> silent(
            row.accepting ? new SupportHttpServer : SupportHttpServer::neverAccepting());
        // The server holds the connection open and sends nothing; only the close ends the check.
        silent->setReply(HttpReply().hold());
        useServer(silent->port(), 8000);
        storeNotice(kOldNotice);
        const QByteArray before = readFile("kaplet.cfg");
        window->show();
        info->texts.clear();
        // The window is closed from inside the check as soon as the row's status appears.
        info->when(row.closeWhen, [this] { window->close(); });

        // With an 8000 ms limit and a silent server, returning within 4000 ms shows the close
        // ended the check.
        EXPECT_LT(detect(), 4000);
        EXPECT_FALSE(window->isVisible());
        // The last status stays: nothing was shown in the closed window.
        EXPECT_EQ(info->texts.last(), row.closeWhen);
        EXPECT_TRUE(boxes->prompts().empty());
        EXPECT_EQ(readFile("kaplet.cfg"), before);
        // Lets any queued follow-up run, so a box posted after the close is still caught.
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes->prompts().empty()) << "nothing may follow the closing";

        // Shown again, the window runs a whole new check.
        window->show();
        useServer(server.port());
        server.setReply(answerWith(page(kEscapedNotice)));
        detect();
        EXPECT_EQ(info->shown(), asShown(kEscapedDisplay));
        EXPECT_EQ(boxes->texts(), QStringList({kNewNotice}));
        EXPECT_EQ(iniValue("INFO", "UPDATE"), kEscapedStored);
        boxes->clear();
    }
}

TEST_P(UpdateWindowTest, SecondPressDuringACheckStartsNothing) {
    const QByteArray response = page(kEscapedNotice);
    const qsizetype half = response.size() / 2;
    // The response arrives in two halves 300 ms apart, which keeps the check in its downloading
    // state long enough for the second press.
    server.setReply(HttpReply().send(response.left(half)).pause(300).send(response.mid(half)));
    int pressed = 0;
    info->when(kDownloading, [&] {
        ++pressed;
        QTest::mouseClick(cmDetect(), Qt::LeftButton);
    });
    detect();

    // One press, one connection and one request: the press during the check started no second
    // check.
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(info->texts,
              QStringList({kConnecting, kDownloading, kAnalysing, asShown(kEscapedDisplay)}));
    EXPECT_EQ(boxes->texts(), QStringList({kNewNotice}));
    EXPECT_EQ(iniValue("INFO", "UPDATE"), kEscapedStored);
}

TEST_P(UpdateWindowTest, ScreenshotAfterASuccessfulCheck) {
    const QByteArray notice =
        "<t8inf><ver>1.0.1.75</ver><info>本次更新内容:<br>1. 修正了检测损坏的PAK文件时"
        "偶尔停止响应的问题。<br>2. 新增 rnr_music 文件夹中的 T8N 文件检测。<br>3. 配置文件"
        "升级支持 27 版及以后的启动器。<br><br>请到官方网站下载最新版本。<br>第六行<br>第七行"
        "<br>第八行<br>第九行<br>第十行<br>第十一行<br>第十二行</info></t8inf>";
    server.setReply(answerWith(page(notice)));
    detect();
    ASSERT_TRUE(info->shown().startsWith("最新版本: 1.0.1.75\n\n本次更新内容:"))
        << info->shown().toStdString();
    EXPECT_EQ(boxes->texts(), QStringList({kNewNotice}));

    ASSERT_TRUE(QDir().mkpath(shotFolder()));
    QString file = shotFolder() + (unicode() ? "/update-unicode.png" : "/update-ansi.png");
    QPixmap shot = window->grab();
    // The pixmap may have more pixels under a scale factor; its device-independent size still
    // equals the window's.
    EXPECT_EQ(shot.deviceIndependentSize().toSize(), window->size());
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothVariants, UpdateWindowTest, bothVariants(), variantParamName);

class UpdateFromMainWindow : public GuiTest, public ::testing::WithParamInterface<Variant> {
protected:
    bool unicode() const { return GetParam() == Variant::Unicode; }

    void SetUp() override {
        GuiTest::SetUp();
        // The registry goes to a file in a temporary folder, so each run starts without stored
        // values.
        RegistryStore::setStoreFile(m_registry.filePath("registry.json"));
        setUpdateEndpointForTests(UpdateEndpoint{QStringLiteral("127.0.0.1"), server.port(), 8000});
    }
    void TearDown() override {
        GuiTest::TearDown();
        setUpdateEndpointForTests(std::nullopt);
        RegistryStore::setStoreFile(QString());
    }

    SupportHttpServer server;
    QTemporaryDir m_registry;
};

TEST_P(UpdateFromMainWindow, EachOpeningIsFreshAndClosingDuringACheckStoresNothing) {
    writeFile("kaplet.cfg", unicode() ? "[INFO]\r\nUNICODE=1\r\n" : "[INFO]\r\nUNICODE=0\r\n");
    // startProgram is required to return false before the main window is looked up.
    ASSERT_FALSE(startProgram());
    QWidget* main = topLevel(unicode() ? "fmMain" : "frmMain");
    ASSERT_NE(main, nullptr);
    const QString name = unicode() ? "fmUpdate" : "frmUpdate";

    // First opening: the user closes the window while the server says nothing.
    server.setReply(HttpReply().hold());
    // Runs when the update window opens modally, inside the click on cmUpdate; that click returns
    // only after this callback.
    boxes->onModal([&](QWidget* w) {
        EXPECT_EQ(w->objectName(), name);
        InfoWatch info(w);
        info.when(kDownloading, [w] { w->close(); });
        QElapsedTimer timer;
        timer.start();
        click(w, "cmDetect");
        EXPECT_LT(timer.elapsed(), 4000);
        // The status stays at kDownloading because nothing was shown after the close.
        EXPECT_EQ(info.shown(), kDownloading);
    });
    click(main, "cmUpdate");
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes->prompts().empty());
    // The closed check stored no notice: the key is still empty.
    EXPECT_EQ(iniValue("INFO", "UPDATE"), "");
    // The server's thread may take the closed connection from its queue a little later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionCount() == 1; }, 2000));

    // The registry value is written by fmMain only, also when the check never ended.
    std::optional<RegistryStore::Entry> entry = RegistryStore::regRead(kRegistryPath);
    // Only the Unicode variant writes a DWORD of 1; the ANSI variant writes nothing, not even the
    // store file.
    if (unicode()) {
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->value.toInt(), 1);
        EXPECT_EQ(entry->type, "REG_DWORD");
    } else {
        EXPECT_FALSE(entry.has_value());
        EXPECT_FALSE(QFile::exists(RegistryStore::storeFile()));
    }

    // Second opening: a fresh window, and a check that runs to its end.
    server.setReply(answerWith(page(kEscapedNotice)));
    // Kept so that the box's owner can be compared with this second window.
    QWidget* opened = nullptr;
    boxes->onModal([&](QWidget* w) {
        opened = w;
        InfoWatch info(w);
        // The new window starts empty and does not show the text of the one closed before.
        EXPECT_EQ(info.shown(), "");
        click(w, "cmDetect");
        EXPECT_EQ(info.shown(), asShown(kEscapedDisplay));
    });
    click(main, "cmUpdate");
    ASSERT_EQ(boxes->prompts().size(), 1u);
    EXPECT_EQ(boxes->prompts()[0].owner, opened);
    EXPECT_EQ(iniValue("INFO", "UPDATE"), kEscapedStored);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, UpdateFromMainWindow, bothVariants(), variantParamName);

// The launcher's ANSI kaplet.cfg stores "?" for what code page 936 lacks; the same notice read
// back that way is no news, a changed one still is.
TEST_P(UpdateWindowTest, ANoticeTheAnsiFileCannotHoldIsAnnouncedOnceInThreeChecks) {
    writeFile("kaplet.cfg", "[INFO]\r\nUNICODE=0\r\n");
    const QByteArray notice = "<t8inf><ver>3.0</ver><info>한국어 😀 中文</info></t8inf>";
    server.setReply(answerWith(page(notice)));
    // The first check stores the notice with "?" in it; the two checks after it read back the same
    // lossy text and announce nothing.
    for (int i = 0; i < 3; ++i)
        detect();
    EXPECT_EQ(boxes->texts(), QStringList({kNewNotice}));
    for (const auto& p : boxes->prompts())
        EXPECT_EQ(p.owner, window.get());
    // Each of the three Korean syllables and the emoji become one "?" each, while the Chinese
    // characters are kept.
    EXPECT_EQ(iniValue("INFO", "UPDATE"), QStringLiteral("<ver>3.0</ver><info>??? ? 中文</info>"));
    EXPECT_EQ(info->shown(), unicode() ? QStringLiteral("最新版本: 3.0\n\n한국어 😀 中文")
                                       : QStringLiteral("最新版本: 3.0\n\n??? ? 中文"));

    boxes->clear();
    // A changed version is news again, even with the same lossy info.
    server.setReply(answerWith(page("<t8inf><ver>3.1</ver><info>한국어 😀 中文</info></t8inf>")));
    detect();
    EXPECT_EQ(boxes->texts(), QStringList({kNewNotice}));
}
