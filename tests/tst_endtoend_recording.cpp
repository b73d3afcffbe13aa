// tst_endtoend_recording - the real quadscene program recording a stylus session: the replay of
// a recording, a recording kept whole however the program ends, and one that cannot be written.
//
// ctest runs each function on a private X server of its own: with-xvfb.sh tst_endtoend_recording
// FUNCTION.
#include "endtoend.h"
#include "quadsceneprogram.h"
#include "xtoplevel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class TestEndToEndRecording : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordedSessionReplaysTickForTick();
    void unplugDownToZeroReplaysToTheEnd_data();
    void unplugDownToZeroReplaysToTheEnd();
    void recordingIsWholeHoweverTheProgramEnds_data();
    void recordingIsWholeHoweverTheProgramEnds();
    void recordingThatCannotBeWritten_data();
    void recordingThatCannotBeWritten();
};

void TestEndToEndRecording::initTestCase() {
    checkEndToEndSetting();
}

void TestEndToEndRecording::recordedSessionReplaysTickForTick() {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.txt"), second = dir.filePath("second.txt");
    const Finished recorded = recordSession(TEST_DATA "/session.txt", first);
    QCOMPARE(recorded.err, QByteArray());
    QCOMPARE(recorded.status, 0);

    // One step a tick, each what that tick's read delivered (record numbers in
    // data/endtoend/session.txt).
    const QList<QByteArray> steps = recordedSteps(readAll(first));
    QCOMPARE(steps.size(), 48);
    const struct {
        int record;
        const char* step;
    } expected[] = {{1, "5 3 -2  0.1 0.2 0.3  -0.33333 -0.33333 0.33333  0"},
                    {27, "noreply"},
                    {28, "noreply"},
                    {29, "short 40"},
                    {30, "5 3 -2  0.1 0.2 0.3  -0.928 0 0.371  1"},
                    {31, "5.4333334 3 -2  0.1 0.2 0.3  -0.928 0 0.371  1"},
                    {34, "noreply"},
                    {35, "short 71"},
                    {48, "15 8 3  0.1 0.2 0.3  -0.928 0 0.371  0"}};
    for (const auto& e : expected)
        QCOMPARE(steps[e.record - 1], QByteArray(e.step));
    QStringList carried;
    const double centres[][3] = {{0, 10, 0},  {0.086667, 10, 0}, {0.173333, 10, 0}, {0.26, 10, 0},
                                 {14, 10, 0}, {2, 10, 0},        {2, 10, 0},        {0, 10, 0},
                                 {0, 10, 1},  {0, 9, 1},         {0, 9, 1}};
    for (const auto& c : centres)
        carried << carryLine(c[0], c[1], c[2]) << QString();
    carried.first().prepend("Conectado");
    carried << QString();
    QCOMPARE(QString::fromLatin1(recorded.out).split('\n'), carried);

    // The replay, recorded in turn, is the same session to the byte.
    const Finished replayed = recordSession(first, second);
    QCOMPARE(replayed.err, QByteArray());
    QCOMPARE(replayed.status, 0);
    QCOMPARE(readAll(second), readAll(first));
    QCOMPARE(replayed.out, recorded.out);

    // A recording cut in the middle of a line is refused, naming the line.
    const QByteArray whole = readAll(first);
    const QByteArray wall = "75 3 -2  0.1 0.2 0.3  -0.928 0 0.371  1\n";
    QVERIFY(whole.contains(wall));
    const int lineNo = whole.left(whole.indexOf(wall)).count('\n') + 1;
    QFile cut(dir.filePath("cut.txt"));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(whole.left(whole.indexOf(wall) + wall.size() - 2)); // "... 0.371 ", button lost
    cut.close();
    const Finished refused = runToTheEnd(TRACKEREMU, {"--script", cut.fileName(), "--", QUADSCENE});
    QCOMPARE(refused.status, 2);
    QCOMPARE(refused.out, QByteArray());
    const QByteArray where = cut.fileName().toLocal8Bit() + ":" + QByteArray::number(lineNo) + ": ";
    QVERIFY2(refused.err.startsWith("trackeremu: " + where + "the line has no end"), refused.err);
}

void TestEndToEndRecording::recordingIsWholeHoweverTheProgramEnds_data() {
    QTest::addColumn<int>("signal"); // 0: the window is closed
    QTest::addColumn<int>("status");
    QTest::newRow("window closed") << 0 << 0;
    QTest::newRow("SIGINT") << int(SIGINT) << 128 + SIGINT;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 128 + SIGTERM;
}

void TestEndToEndRecording::recordingIsWholeHoweverTheProgramEnds() {
    QFETCH(int, signal);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString recording = dir.filePath("rec.txt");
    Program program;
    QVERIFY(program.startWithTracker(TEST_DATA "/grab.txt", {"--record-stylus", recording}));
    QTRY_VERIFY2_WITH_TIMEOUT(program.shown() && program.polls() >= 100, "no scene on the screen",
                              kTimeoutMs);
    // Beyond what a timed write would have caught: the last writes come at the end.
    const int before = program.polls();
    QVERIFY(signal ? program.signal(signal) : program.close());
    QCOMPARE(program.exitCode(), status);
    QCOMPARE(program.err(), QByteArray());
    const int steps = recordedSteps(readAll(recording)).size();
    const int polls = program.polls();
    // Closing the window ends the ticks; a signal ends the recording at once, the ticks soon.
    // A poll counts from its request, so the one in flight at the signal may be missing.
    if (signal)
        QVERIFY2(steps >= before - 1 && steps <= polls,
                 qPrintable(QString("%1 steps, %2 polls before, %3 at the end")
                                .arg(steps)
                                .arg(before)
                                .arg(polls)));
    else
        QCOMPARE(steps, polls);
    // The carry lines printed before the signal are not lost either.
    QVERIFY2(program.out().startsWith("Conectado0.000000   10.000000   0.000000   \n\n"),
             program.out());
}

void TestEndToEndRecording::recordingThatCannotBeWritten_data() {
    QTest::addColumn<QString>("path"); // under the test's folder
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("in a folder that does not exist")
        << "missing/rec.txt" << QByteArray("No such file or directory");
    QTest::newRow("under a regular file") << "file/rec.txt" << QByteArray("Not a directory");
    QTest::newRow("a folder") << "ro" << QByteArray("Is a directory");
    QTest::newRow("in a folder without write permission")
        << "ro/rec.txt" << QByteArray("Permission denied");
}

void TestEndToEndRecording::recordingThatCannotBeWritten() {
    QFETCH(QString, path);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther |
                                                  QFile::ExeOther));
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(dir.path()).mkdir("ro"));
    QVERIFY(QFile::setPermissions(dir.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner |
                                                          QFile::ReadOther | QFile::ExeOther));

    // Root may write anywhere; the folder's permissions bite for another user.
    const QString full = dir.filePath(path);
    QStringList command{QUADSCENE, "--record-stylus", full};
    if (geteuid() == 0)
        command = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
    const Finished run = runToTheEnd(geteuid() == 0 ? "setpriv" : command.takeFirst(), command);
    QCOMPARE(run.err, "quadscene: cannot write the stylus recording " + full.toLocal8Bit() + ": " +
                          reason + "\n");
    QCOMPARE(run.status, 1);
    // Nothing began: no tracker set-up, no window.
    QCOMPARE(run.out, QByteArray());
    QVERIFY(!QFile::exists(dir.filePath("ro/rec.txt")));
}

void TestEndToEndRecording::unplugDownToZeroReplaysToTheEnd_data() {
    QTest::addColumn<QByteArray>("unplug");
    QTest::addColumn<bool>("last");
    QTest::addColumn<int>("connections");
    QTest::newRow("unplug 0") << QByteArray("unplug 0") << false << 2;
    QTest::newRow("unplug -0") << QByteArray("unplug -0") << false << 2;
    QTest::newRow("unplug 0.0004") << QByteArray("unplug 0.0004") << false << 2;
    QTest::newRow("unplug 0, last") << QByteArray("unplug 0") << true << 2;
    QTest::newRow("a bare unplug, last") << QByteArray("unplug") << true << 1;
}

void TestEndToEndRecording::unplugDownToZeroReplaysToTheEnd() {
    QFETCH(QByteArray, unplug);
    QFETCH(bool, last);
    QFETCH(int, connections);
    QTemporaryDir dir;
    const QString script = dir.filePath("script.txt"), recording = dir.filePath("rec.txt");
    const QByteArray hold = "hold 5  0 0 0  0 0 0  -0.33333 -0.33333 0.33333  0\n";
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(hold + unplug + "\n" + (last ? QByteArray() : hold));
    f.close();
    // The program's poll must never be left waiting on a transfer, and the end must come.
    const Finished run = recordSession(script, recording);
    QCOMPARE(run.status, 0);
    QCOMPARE(int(run.out.count("Conectado")), connections);
    QVERIFY2(run.err.contains("] tracker off the bus\n"), run.err);
    QVERIFY2(run.err.contains(kLost), run.err);
}

QTEST_MAIN(TestEndToEndRecording)
#include "tst_endtoend_recording.moc"
