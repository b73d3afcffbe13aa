// usbpoller - polls the tracker over libusb as the program does, through a device that comes and
// goes, for the emulator's tests.
//
// Usage: usbpoller POLLS
// Opens the tracker (waiting for it while it is away), sends a poll request and reads its reply,
// POLLS times; a transfer that fails with the device gone closes it and opens it again. Prints
// "opens N replies R" and exits 0. Every transfer has a 50 ms time-out, so a transfer that
// never comes back (a URB the device left unanswered) hangs this program: the test's time limit
// then catches it.
#include <libusb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/prctl.h>

namespace {

const uint16_t kVendor = 0x0F44, kProduct = 0xEF12;
const unsigned char kCommandEp = 0x02, kReplyEp = 0x82;
const unsigned kTimeoutMs = 50;

void sleepMs(long ms) {
    const timespec t = {0, ms * 1000000};
    nanosleep(&t, nullptr);
}

bool gone(int status) {
    return status == LIBUSB_ERROR_NO_DEVICE || status == LIBUSB_ERROR_IO ||
           status == LIBUSB_ERROR_NOT_FOUND || status == LIBUSB_ERROR_PIPE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::atol(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: usbpoller POLLS\n");
        return 2;
    }
    const long polls = std::atol(argv[1]);
    // Asked for hours of polls, it must not outlive an emulator that a failed test kills.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (libusb_init(nullptr) < 0) {
        std::fprintf(stderr, "usbpoller: libusb_init failed\n");
        return 1;
    }
    libusb_device_handle* handle = nullptr;
    long opens = 0, replies = 0;
    for (long i = 0; i < polls; ++i) {
        if (!handle) {
            handle = libusb_open_device_with_vid_pid(nullptr, kVendor, kProduct);
            if (!handle) {
                sleepMs(5);
                continue;
            }
            ++opens;
        }
        unsigned char request = 'p';
        unsigned char reply[72];
        int moved = 0;
        int status = libusb_bulk_transfer(handle, kCommandEp, &request, 1, &moved, kTimeoutMs);
        if (status == 0)
            status =
                libusb_bulk_transfer(handle, kReplyEp, reply, sizeof reply, &moved, kTimeoutMs);
        if (status == 0 && moved > 0)
            ++replies;
        if (gone(status)) {
            libusb_close(handle);
            handle = nullptr;
        }
    }
    if (handle)
        libusb_close(handle);
    libusb_exit(nullptr);
    std::printf("opens %ld replies %ld\n", opens, replies);
    return 0;
}
