// busylink - asks the tracker for records back to back until a signal ends it, so that nearly
// every moment of its life has a transfer in flight. Says "linked" once the first reply is in.
// Usage: busylink (under the emulated tracker)
#include "tracker/trackerlink.h"
#include "tracker/trackerprotocol.h"

#include <cstdio>

int main() {
    TrackerLink link;
    if (link.UsbConnect(trackerprotocol::kVendorId, trackerprotocol::kProductId,
                        trackerprotocol::kWriteEndpoint, trackerprotocol::kReadEndpoint) != 0) {
        std::fputs("busylink: no tracker to link to\n", stderr);
        return 1;
    }
    unsigned char reply[trackerprotocol::kReadSize];
    for (bool first = true;; first = false) {
        if (link.WriteTrkData(&trackerprotocol::kPollCommand, 1) != 1 ||
            link.ReadTrkData(reply, sizeof reply) <= 0) {
            std::fputs("busylink: the tracker did not answer\n", stderr);
            return 1;
        }
        if (first) {
            std::puts("linked");
            std::fflush(stdout);
        }
    }
}
