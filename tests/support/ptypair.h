// ptypair.h - PtyPair: a pseudo-terminal standing in for a serial port. The code under test
// opens the slave by its path or uses its descriptor; the test plays the tracker on the master,
// which never blocks.
#ifndef QUADSCENE_TESTS_PTYPAIR_H
#define QUADSCENE_TESTS_PTYPAIR_H

#include <QByteArray>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

struct PtyPair {
    int master = -1;
    int slave = -1;
    QByteArray path;

    PtyPair() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() {
        closeMaster();
        if (slave >= 0)
            close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Hangs the line up, as a tracker taken away would.
    void closeMaster() {
        if (master >= 0)
            close(master);
        master = -1;
    }

    // Everything written to the slave so far.
    QByteArray drain() const {
        QByteArray got;
        char chunk[256];
        for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;)
            got.append(chunk, int(n));
        return got;
    }
};

#endif
