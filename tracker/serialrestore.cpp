#include "serialrestore.h"

#include <atomic>
#include <cstdlib>
#include <sys/ioctl.h>

namespace {

std::atomic<int> keptFd{-1}; // published only once `kept` holds its attributes
termios kept;
bool putBackAtExit = false;

extern "C" void putBackAtTheEnd() {
    serialrestore::putBack();
}

} // namespace

static_assert(std::atomic<int>::is_always_lock_free, "putBack must be signal-safe");

void serialrestore::keep(int fd, const termios& found) {
    keptFd.store(-1);
    kept = found;
    keptFd.store(fd);
    // exit() from inside a library (Qt's, on a lost display) runs no destructor, but this.
    if (!putBackAtExit)
        putBackAtExit = std::atexit(putBackAtTheEnd) == 0;
}

void serialrestore::drop(int fd) {
    int expected = fd;
    keptFd.compare_exchange_strong(expected, -1);
}

void serialrestore::putBack() noexcept {
    const int fd = keptFd.exchange(-1);
    if (fd < 0)
        return;
    tcsetattr(fd, TCSANOW, &kept);
    // The mode outlives this program on a terminal that another process holds open.
    ioctl(fd, TIOCNXCL);
}
