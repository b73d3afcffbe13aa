// busylink - asks the tracker for records back to back until a signal ends it, so that nearly
// every moment of its life has a transfer in flight. Says "linked" once the first reply is in.
// With --blocked it blocks every signal for a moment before each request goes out, as
// umockdev's side of a device call does, so that a stop often finds it there.
// Usage: busylink [--blocked] (under the emulated tracker)
#include "tracker/trackerlink.h"
#include "tracker/trackerprotocol.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

void spin(std::chrono::microseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool blocked = argc > 1 && std::strcmp(argv[1], "--blocked") == 0;
    TrackerLink link;
    if (link.UsbConnect(trackerprotocol::kVendorId, trackerprotocol::kProductId,
                        trackerprotocol::kWriteEndpoint, trackerprotocol::kReadEndpoint) != 0) {
        std::fputs("busylink: no tracker to link to\n", stderr);
        return 1;
    }
    sigset_t all, normal;
    sigfillset(&all);
    unsigned char reply[trackerprotocol::kReadSize];
    for (bool first = true;; first = false) {
        if (blocked) {
            pthread_sigmask(SIG_SETMASK, &all, &normal);
            spin(std::chrono::microseconds(200));
        }
        const bool sent = link.WriteTrkData(&trackerprotocol::kPollCommand, 1) == 1;
        if (blocked)
            pthread_sigmask(SIG_SETMASK, &normal, nullptr);
        if (!sent || link.ReadTrkData(reply, sizeof reply) <= 0) {
            std::fputs("busylink: the tracker did not answer\n", stderr);
            return 1;
        }
        if (first) {
            std::puts("linked");
            std::fflush(stdout);
        }
    }
}
