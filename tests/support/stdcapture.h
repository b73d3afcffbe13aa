// stdcapture.h - StdCapture: catches what the code under test writes on standard output and
// standard error, at the descriptor level, so that stdio and direct writes are both seen.
#ifndef QUADSCENE_STDCAPTURE_H
#define QUADSCENE_STDCAPTURE_H

#include <QByteArray>
#include <QTest>

#include <cstdio>
#include <unistd.h>

class StdCapture {
public:
    StdCapture() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            m_files[i] = std::tmpfile();
            m_saved[i] = dup(i + 1);
            dup2(fileno(m_files[i]), i + 1);
        }
    }
    ~StdCapture() { stop(); }

    // Ends the capture and closes its files; what was caught stays readable.
    void stop() {
        if (m_saved[0] < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            dup2(m_saved[i], i + 1);
            close(m_saved[i]);
            m_saved[i] = -1;
            m_text[i] = readAll(m_files[i]);
            std::fclose(m_files[i]);
        }
    }

    QByteArray out() {
        stop();
        return m_text[0];
    }
    QByteArray err() {
        stop();
        return m_text[1];
    }

    // What was caught so far, while the capture goes on.
    QByteArray outSoFar() { return soFar(0); }
    QByteArray errSoFar() { return soFar(1); }

private:
    QByteArray soFar(int i) {
        if (m_saved[0] < 0)
            return m_text[i];
        std::fflush(i == 0 ? stdout : stderr);
        QByteArray text;
        char chunk[512];
        // pread leaves the offset the writers share where it is.
        for (ssize_t n; (n = pread(fileno(m_files[i]), chunk, sizeof chunk, text.size())) > 0;)
            text.append(chunk, int(n));
        return text;
    }

    static QByteArray readAll(FILE* f) {
        QByteArray text;
        std::rewind(f);
        char chunk[512];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            text.append(chunk, int(n));
        return text;
    }

    FILE* m_files[2];
    int m_saved[2];
    QByteArray m_text[2];
};

// While standard output is captured, the test's own report goes into the capture too; on a
// failure this shows what was caught after all.
struct ShowOutOnFailure {
    StdCapture& capture;
    ~ShowOutOnFailure() {
        if (QTest::currentTestFailed())
            std::fputs(capture.out().constData(), stdout);
    }
};

#endif
