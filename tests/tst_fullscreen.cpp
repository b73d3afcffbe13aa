// tst_fullscreen - the real program on an X server of two screens: --full-screen and F11, with
// and without a window manager, and --screen by name and by number.
#include "xclient.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const int kTimeoutMs = 20000;
const QRect kScreen0(0, 0, 1280, 1024);
const QRect kScreen1(0, 0, 1024, 768);
// Where main puts the window, at the panel's minimum width.
const QRect kWindow(100, 100, 800, 360);

// A process of the test's own, ended when it goes.
struct Child {
    QProcess process;
    ~Child() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
};

QString describe(const XClient& c) {
    return QString("screen %1, window %2,%3 %4x%5, view %6,%7 %8x%9, %10 child windows shown%11")
        .arg(c.screen)
        .arg(c.geometry.x())
        .arg(c.geometry.y())
        .arg(c.geometry.width())
        .arg(c.geometry.height())
        .arg(c.view.x())
        .arg(c.view.y())
        .arg(c.view.width())
        .arg(c.view.height())
        .arg(c.shownChildren)
        .arg(c.fullScreenState ? ", full-screen state" : "");
}

} // namespace

class TestFullScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fullScreen_data();
    void fullScreen();
    void screen_data();
    void screen();
    void unknownScreen_data();
    void unknownScreen();

private:
    bool startServer();
    bool startProgram(Child* program, const QStringList& arguments,
                      const QByteArray& display = QByteArray());
    bool key(unsigned long window, const char* name);
    XClient waitFor(const std::function<bool(const XClient&)>& done);

    QTemporaryDir m_dir;
    Child m_server;
    QByteArray m_display; // ":N", two screens of kScreen0's and kScreen1's size
};

void TestFullScreen::initTestCase() {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(
                QString("%1 is not installed (scripts/setup.sh installs it)").arg(tool)));
    QVERIFY2(startServer(), "no Xvfb of two screens started");
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkdir(m_dir.filePath("runtime")));
    QFile::setPermissions(m_dir.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A display number of its own, far from the low ones that -displayfd hands out: servers of
// other runs, in a chroot with its own /tmp, share the abstract socket names with this one.
bool TestFullScreen::startServer() {
    QFile sockets("/proc/net/unix");
    const QByteArray inUse = sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
    const int base = 300 + int(QCoreApplication::applicationPid() % 400);
    for (int n = base; n < base + 50; ++n) {
        const QByteArray display = ":" + QByteArray::number(n);
        if (QFile::exists(QString("/tmp/.X%1-lock").arg(n)) ||
            inUse.contains("X11-unix/X" + QByteArray::number(n) + "\n"))
            continue;
        // -noreset: between two runs of the program no client may be left, and a server that
        // resets then refuses whoever comes next.
        m_server.process.start("Xvfb", {display, "-noreset", "-nolisten", "tcp", "-screen", "0",
                                        "1280x1024x24", "-screen", "1", "1024x768x24"});
        if (!m_server.process.waitForStarted())
            return false;
        if (QTest::qWaitFor(
                [&] {
                    return m_server.process.state() != QProcess::Running ||
                           screenCount(display) == 2;
                },
                kTimeoutMs) &&
            m_server.process.state() == QProcess::Running) {
            m_display = display;
            return true;
        }
        m_server.process.waitForFinished(kTimeoutMs);
    }
    return false;
}

bool TestFullScreen::startProgram(Child* program, const QStringList& arguments,
                                  const QByteArray& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display.isEmpty() ? m_display : display);
    env.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
    program->process.setProcessEnvironment(env);
    program->process.start(QUADSCENE, QStringList{"--tracker", "none"} + arguments);
    return program->process.waitForStarted();
}

bool TestFullScreen::key(unsigned long window, const char* name) {
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    xdotool.setProcessEnvironment(env);
    // Focused, the view gets the key as from a keyboard.
    xdotool.start("xdotool", {"windowfocus", "--sync", QString::number(window), "key", name});
    return xdotool.waitForFinished(kTimeoutMs) && xdotool.exitCode() == 0;
}

XClient TestFullScreen::waitFor(const std::function<bool(const XClient&)>& done) {
    XClient client;
    // The caller checks what it got, and says what was wrong.
    (void)QTest::qWaitFor(
        [&] {
            client = findClient(m_display, "quadscene");
            return client.screen >= 0 && done(client);
        },
        kTimeoutMs);
    return client;
}

void TestFullScreen::fullScreen_data() {
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<bool>("byOption");
    QTest::newRow("F11, no window manager") << false << false;
    QTest::newRow("--full-screen, no window manager") << false << true;
    QTest::newRow("F11, openbox") << true << false;
    QTest::newRow("--full-screen, openbox") << true << true;
}

// The view alone covers the whole monitor; F11 gives back the window and the panel as they were.
void TestFullScreen::fullScreen() {
    QFETCH(bool, windowManager);
    QFETCH(bool, byOption);
    Child wm;
    if (windowManager) {
        if (QStandardPaths::findExecutable("openbox").isEmpty())
            QSKIP("openbox is not installed (scripts/setup.sh installs it)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        wm.process.setProcessEnvironment(env);
        wm.process.setProcessChannelMode(QProcess::MergedChannels);
        wm.process.start("openbox", {"--sm-disable"});
        QVERIFY(wm.process.waitForStarted());
        QVERIFY2(QTest::qWaitFor([&] { return windowManagerRuns(m_display, 0); }, kTimeoutMs),
                 wm.process.readAll());
    }
    Child program;
    QVERIFY(startProgram(&program, byOption ? QStringList{"--full-screen"} : QStringList()));
    const auto isFull = [&](const XClient& c) {
        return c.geometry == kScreen0 && c.view == kScreen0 && c.shownChildren == 1 &&
               (!windowManager || c.fullScreenState);
    };
    // The panel to the left of the view. Without a window manager no one takes away the
    // full-screen state that Qt wrote on the window before it was first shown.
    const auto isWindow = [&](const XClient& c) {
        return c.view.left() > 100 && c.view.width() > 400 && c.view.right() < c.geometry.width() &&
               c.shownChildren > 1 && !(windowManager && c.fullScreenState) &&
               c.geometry.size() == kWindow.size();
    };
    XClient before;
    if (!byOption) {
        before = waitFor(isWindow);
        QVERIFY2(isWindow(before), qPrintable("no window with its panel: " + describe(before) +
                                              "; " + program.process.readAllStandardError()));
        QVERIFY(key(before.window, "F11"));
    }
    XClient full = waitFor(isFull);
    QVERIFY2(isFull(full), qPrintable(describe(full)));
    QCOMPARE(full.screen, 0);
    QVERIFY(key(full.window, "F11"));
    const XClient after = waitFor(isWindow);
    QVERIFY2(isWindow(after),
             qPrintable("the window and its panel did not come back: " + describe(after)));
    if (byOption) {
        // Without a window manager nothing else moves it; with one, its frame may.
        if (!windowManager)
            QCOMPARE(after.geometry, kWindow);
    } else {
        QCOMPARE(after.geometry, before.geometry);
        QCOMPARE(after.view, before.view);
        QCOMPARE(after.shownChildren, before.shownChildren);
    }
    QVERIFY2(program.process.state() == QProcess::Running, program.process.readAllStandardError());
}

void TestFullScreen::screen_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QByteArray>("xScreen"); // DISPLAY's screen part, "" for the default
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("onScreen");
    QTest::newRow("number 0") << "0" << QByteArray() << false << 0;
    QTest::newRow("number 1") << "1" << QByteArray() << false << 1;
    QTest::newRow("number 1, full screen") << "1" << QByteArray() << true << 1;
    // Qt lists the display's own X screen first, so that the numbers turn round.
    QTest::newRow("number 1 from :N.1") << "1" << QByteArray(".1") << false << 0;
    // Xvfb names both screens "screen": the name picks the first Qt lists.
    QTest::newRow("name") << "screen" << QByteArray() << false << 0;
    QTest::newRow("name from :N.1, full screen") << "screen" << QByteArray(".1") << true << 1;
}

void TestFullScreen::screen() {
    QFETCH(QString, screen);
    QFETCH(QByteArray, xScreen);
    QFETCH(bool, full);
    QFETCH(int, onScreen);
    Child program;
    QStringList arguments{"--screen", screen};
    if (full)
        arguments << "--full-screen";
    QVERIFY(startProgram(&program, arguments, m_display + xScreen));
    const QRect monitor = onScreen == 0 ? kScreen0 : kScreen1;
    const QRect expected = full ? monitor : kWindow;
    const XClient client =
        waitFor([&](const XClient& c) { return c.geometry == expected && c.view.width() > 100; });
    QCOMPARE(client.screen, onScreen);
    QCOMPARE(client.geometry, expected);
    // The GL view is inside the window, on the same X screen, and drawn at its size.
    if (full)
        QCOMPARE(client.view, monitor);
    else
        QVERIFY(client.view.width() > 500 && client.view.height() > 300);
    QVERIFY2(program.process.state() == QProcess::Running, program.process.readAllStandardError());
}

void TestFullScreen::unknownScreen_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("line");
    const QString known =
        "the screens are 0 screen (1280x1024 at 0,0), 1 screen (1024x768 at 0,0).";
    QTest::newRow("number past the last") << "2"
                                          << "unknown screen '2'; " + known;
    QTest::newRow("unknown name") << "HDMI-1"
                                  << "unknown screen 'HDMI-1'; " + known;
    QTest::newRow("negative") << "-1"
                              << "unknown screen '-1'; " + known;
    QTest::newRow("signed") << "+1"
                            << "unknown screen '+1'; " + known;
    QTest::newRow("empty") << ""
                           << "--screen takes a monitor's name or number, not an empty word.";
}

// One line, the usage after it, status 2, and no window.
void TestFullScreen::unknownScreen() {
    QFETCH(QString, screen);
    QFETCH(QString, line);
    Child program;
    QVERIFY(startProgram(&program, {"--screen", screen}));
    QVERIFY(program.process.waitForFinished(kTimeoutMs));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 2);
    const QList<QByteArray> lines = program.process.readAllStandardError().split('\n');
    QVERIFY(lines.size() > 2);
    QCOMPARE(QString(lines[0]), "quadscene: " + line);
    QVERIFY2(lines[1].startsWith("Usage: "), lines[1]);
    QVERIFY(program.process.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestFullScreen)
#include "tst_fullscreen.moc"
