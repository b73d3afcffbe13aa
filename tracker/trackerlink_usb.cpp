// TrackerLink's USB transfers. Each one is submitted and waited for with a deadline, so that no
// device, however it misbehaves, holds a caller longer than the time-out and a short grace: a
// synchronous libusb transfer whose cancellation never completes waits for ever. A request and
// the read of its reply share one deadline, so a poll waits one time-out, not one for each.
#include "trackerlink.h"

#include "trackerprotocol.h"

#include <libusb.h>

#include <algorithm>
#include <ctime>

using namespace trackerprotocol;

namespace {

// After the time-out, how long a cancelled transfer may take to come back before the device is
// given up on. Far below a tick, far above what a cancellation takes (well under a millisecond).
const long long kCancelGraceUs = 5000;

long long nowUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

extern "C" void LIBUSB_CALL onTransferDone(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
}

// Handles libusb's events until the transfer has completed or the deadline has passed.
void waitUntil(long long deadlineUs, int* completed) {
    while (!*completed) {
        const long long left = deadlineUs - nowUs();
        if (left <= 0)
            return;
        timeval tv = {time_t(left / 1000000), suseconds_t(left % 1000000)};
        // An interrupted or failed wait is tried again, until the deadline at most.
        libusb_handle_events_timeout_completed(nullptr, &tv, completed);
    }
}

} // namespace

bool TrackerLink::AllocUsbTransfers() {
    m_outTransfer = libusb_alloc_transfer(0);
    m_inTransfer = libusb_alloc_transfer(0);
    if (m_outTransfer && m_inTransfer)
        return true;
    FreeUsbTransfers();
    return false;
}

void TrackerLink::FreeUsbTransfers() {
    libusb_free_transfer(m_outTransfer);
    libusb_free_transfer(m_inTransfer);
    m_outTransfer = nullptr;
    m_inTransfer = nullptr;
}

// A transfer that neither completed nor came back when cancelled still belongs to libusb;
// closing the handle takes it off libusb's list, after which it may be freed. The watch then
// reports the tracker lost and opens it afresh.
void TrackerLink::AbandonUsbDevice() {
    libusb_close(m_handle);
    m_handle = nullptr;
    FreeUsbTransfers();
    m_usbGone = true;
}

int TrackerLink::UsbTransfer(libusb_transfer* transfer, unsigned char endpoint, unsigned char type,
                             unsigned char* bytes, int len, long long deadlineUs) {
    if (!m_handle || !transfer)
        return 0;
    int completed = 0;
    const long long start = nowUs();
    // At least a millisecond: a reply read late still takes what the device holds for it.
    const long long budgetMs = std::max(1LL, (deadlineUs - start + 999) / 1000);
    libusb_fill_bulk_transfer(transfer, m_handle, endpoint, bytes, len, onTransferDone, &completed,
                              unsigned(budgetMs));
    transfer->type = type;
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != LIBUSB_SUCCESS) {
        if (submitted == LIBUSB_ERROR_NO_DEVICE)
            m_usbGone = true;
        return 0;
    }
    // libusb cancels the transfer itself at the time-out; the grace lets the cancellation in.
    waitUntil(start + budgetMs * 1000 + kCancelGraceUs, &completed);
    if (!completed) {
        libusb_cancel_transfer(transfer);
        timeval zero = {0, 0};
        libusb_handle_events_timeout_completed(nullptr, &zero, &completed);
    }
    if (!completed) {
        AbandonUsbDevice();
        return 0;
    }
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
        m_usbGone = true;
    return transfer->actual_length;
}

int TrackerLink::WriteUsbData(const void* data, int len) {
    // A negative length would reach the transfer as a huge unsigned count.
    if (len < 0)
        return 0;
    auto bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    if (m_isContDev && len >= 1) {
        if (bytes[0] == kStreamStartCommand)
            m_contUsb = 1;
        else if (bytes[0] == kStreamStopCommand)
            m_lastCont = 1;
    }
    const long long deadline = nowUs() + kTransferTimeoutMs * 1000LL;
    m_replyDeadlineUs = deadline;
    return UsbTransfer(m_outTransfer, static_cast<unsigned char>(m_usbWriteEp & 0xFF),
                       LIBUSB_TRANSFER_TYPE_BULK, bytes, len, deadline);
}

int TrackerLink::ReadUsbData(void* buf, int maxlen) {
    if (maxlen < 0)
        return 0;
    auto bytes = static_cast<unsigned char*>(buf);
    // The reply to the last request is due by that request's deadline; any other read has a
    // time-out of its own.
    const long long deadline =
        m_replyDeadlineUs ? m_replyDeadlineUs : nowUs() + kTransferTimeoutMs * 1000LL;
    m_replyDeadlineUs = 0;
    if (m_contUsb) {
        const int moved = UsbTransfer(m_inTransfer, kStreamEndpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT,
                                      bytes, maxlen, deadline);
        if (m_lastCont && moved == 0) {
            m_lastCont = 0;
            m_contUsb = 0;
        }
        return moved;
    }
    return UsbTransfer(m_inTransfer, static_cast<unsigned char>(m_usbReadEp & 0xFF),
                       LIBUSB_TRANSFER_TYPE_BULK, bytes, maxlen, deadline);
}
