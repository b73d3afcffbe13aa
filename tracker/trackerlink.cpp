#include "trackerlink.h"

#include "serialrestore.h"
#include "trackerprotocol.h"

#include <libusb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace trackerprotocol;

namespace {

// Why a serial connect failed.
enum Rs232Failure { kNoFailure, kOpenFailed, kLineInUse, kNotATerminal };

// Whether a device with the ids is on the bus and opening it is refused for lack of rights.
bool accessRefused(uint16_t vid, uint16_t pid) {
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &devices);
    bool refused = false;
    for (ssize_t i = 0; i < count && !refused; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(devices[i], &descriptor) != 0 ||
            descriptor.idVendor != vid || descriptor.idProduct != pid)
            continue;
        libusb_device_handle* handle = nullptr;
        const int opened = libusb_open(devices[i], &handle);
        if (opened == 0)
            libusb_close(handle);
        refused = opened == LIBUSB_ERROR_ACCESS;
    }
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    return refused;
}
} // namespace

TrackerLink::TrackerLink()
    : m_handle(nullptr), m_outTransfer(nullptr), m_inTransfer(nullptr), m_usbGone(false),
      m_replyDeadlineUs(0), m_cnxType(-1), m_usbWriteEp(0), m_usbReadEp(0), m_usbVid(0),
      m_usbPid(0), m_bCloseUsbLibrary(0), m_contUsb(0), m_isContDev(0), m_lastCont(0),
      m_rs232Port(-1), m_usbAccessDenied(false), m_rs232OpenError(0),
      m_rs232FailureKind(kNoFailure), m_rs232FailureError(0) {
    std::memset(&m_initialAtt, 0, sizeof m_initialAtt);
    pthread_mutex_init(&m_mutex, nullptr);
}

TrackerLink::~TrackerLink() {
    if (m_cnxType != -1) {
        CloseTrk();
    } else if (m_bCloseUsbLibrary) {
        // A USB connect whose device open failed still holds the library; release it quietly.
        libusb_exit(nullptr);
        m_bCloseUsbLibrary = 0;
    }
    pthread_mutex_destroy(&m_mutex);
}

int TrackerLink::UsbConnect(int Vid, int Pid, int writeEp, int readEp) {
    m_usbAccessDenied = false;
    // Connecting again replaces the open connection rather than leaking its handle or descriptor.
    if (m_cnxType != -1)
        CloseTrk();
    // After a failed device open the library is still ours; a second init would never be undone.
    if (!m_bCloseUsbLibrary) {
        if (libusb_init(nullptr) < 0) {
            std::fputs("libusb failed initialization attempt\n", stderr);
            return -1;
        }
        m_bCloseUsbLibrary = 1;
    }
    // Each device starts in request mode; flags left by an earlier device would misroute reads.
    m_isContDev = Pid == kContinuousProductId ? 1 : 0;
    m_contUsb = 0;
    m_lastCont = 0;
    m_usbVid = Vid;
    m_usbPid = Pid;
    m_usbWriteEp = writeEp;
    m_usbReadEp = readEp;

    m_handle =
        libusb_open_device_with_vid_pid(nullptr, uint16_t(Vid & 0xFFFF), uint16_t(Pid & 0xFFFF));
    if (!m_handle) {
        m_usbAccessDenied = accessRefused(uint16_t(Vid & 0xFFFF), uint16_t(Pid & 0xFFFF));
        return -1;
    }
    if (!AllocUsbTransfers()) {
        libusb_close(m_handle);
        m_handle = nullptr;
        return -1;
    }
    m_usbGone = false;
    m_cnxType = 0;
    return 0;
}

int TrackerLink::Rs232Connect(const char* port, int baud) {
    speed_t speed;
    switch (baud) {
    case 9600:
        speed = B9600;
        break;
    case 19200:
        speed = B19200;
        break;
    case 38400:
        speed = B38400;
        break;
    case 57600:
        speed = B57600;
        break;
    case 115200:
        speed = B115200;
        break;
    default:
        std::fputs("Baud value not available in this application, defaulting to 115200\n", stderr);
        speed = B115200;
        break;
    }

    if (m_cnxType != -1)
        CloseTrk();

    m_rs232OpenError = 0;
    m_rs232Reply.reset();
    m_rs232Port = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A second program on the line would take every other reply: the line is one program's.
    // The lock is what other serial programs honour, and it holds against root too.
    if (m_rs232Port != -1 && flock(m_rs232Port, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(m_rs232Port);
        m_rs232Port = -1;
        errno = EBUSY;
    }
    if (m_rs232Port == -1) {
        m_rs232OpenError = errno;
        // EBUSY: a program that holds the terminal in exclusive mode.
        if (m_rs232OpenError == EBUSY) {
            if (NewRs232Failure(kLineInUse, 0))
                std::fprintf(stderr,
                             "quadscene: %s is in use by another program; waiting for it to be "
                             "free\n",
                             port);
            return -1;
        }
        if (NewRs232Failure(kOpenFailed, m_rs232OpenError))
            std::fprintf(stderr,
                         "Error connecting to tracker.\nDo you have necessary permissions to "
                         "access %s?\n",
                         port);
        return -1;
    }
    // Keeps out later opens by anyone but root.
    ioctl(m_rs232Port, TIOCEXCL);

    bool set = tcgetattr(m_rs232Port, &m_initialAtt) == 0;
    if (set) {
        serialrestore::keep(m_rs232Port, m_initialAtt);
        struct termios newAtt = m_initialAtt;
        cfmakeraw(&newAtt);
        cfsetspeed(&newAtt, speed);
        set = tcsetattr(m_rs232Port, TCSANOW, &newAtt) == 0;
    }
    if (!set) {
        const int error = errno;
        serialrestore::drop(m_rs232Port);
        ioctl(m_rs232Port, TIOCNXCL);
        close(m_rs232Port);
        m_rs232Port = -1;
        if (NewRs232Failure(kNotATerminal, error))
            std::fputs("Error setting terminal attributes\n", stdout);
        return -2;
    }
    NewRs232Failure(kNoFailure, 0);
    m_cnxType = 1;
    return 0;
}

bool TrackerLink::NewRs232Failure(int kind, int error) {
    const bool changed = kind != m_rs232FailureKind || error != m_rs232FailureError;
    m_rs232FailureKind = kind;
    m_rs232FailureError = error;
    return changed;
}

int TrackerLink::WriteTrkData(const void* data, int len) {
    pthread_mutex_lock(&m_mutex);
    int result;
    switch (m_cnxType) {
    case 0:
        result = WriteUsbData(data, len);
        break;
    case 1:
        result = WriteRs232Data(data, len);
        break;
    default:
        std::fputs("No Connection\n", stderr);
        result = 0;
        break;
    }
    pthread_mutex_unlock(&m_mutex);
    return result;
}

int TrackerLink::ReadTrkData(void* buf, int maxLen) {
    pthread_mutex_lock(&m_mutex);
    int result;
    switch (m_cnxType) {
    case 0:
        result = ReadUsbData(buf, maxLen);
        break;
    case 1:
        result = ReadRs232Data(buf, maxLen);
        break;
    default:
        std::fputs("No Connection\n", stderr);
        result = 0;
        break;
    }
    pthread_mutex_unlock(&m_mutex);
    return result;
}

int TrackerLink::GetCnxType() const {
    return m_cnxType;
}

bool TrackerLink::UsbAccessDenied() const {
    return m_usbAccessDenied;
}

bool TrackerLink::Rs232AccessDenied() const {
    return m_rs232OpenError == EACCES || m_rs232OpenError == EPERM;
}

void TrackerLink::Rs232WaitForReplies(int bytes, int timeoutMs) {
    m_rs232Reply.setReply(bytes, timeoutMs);
}

void TrackerLink::CloseTrk() {
    switch (m_cnxType) {
    case 0:
        // A handle given up on is already closed.
        if (m_handle)
            libusb_close(m_handle);
        m_handle = nullptr;
        FreeUsbTransfers();
        m_usbGone = false;
        m_replyDeadlineUs = 0;
        break;
    case 1:
        serialrestore::drop(m_rs232Port);
        tcsetattr(m_rs232Port, TCSANOW, &m_initialAtt);
        // The mode outlives the descriptor while another process holds the terminal open.
        ioctl(m_rs232Port, TIOCNXCL);
        close(m_rs232Port);
        m_rs232Port = -1;
        break;
    default:
        std::fputs("No connection to close\n", stderr);
        break;
    }
    if (m_bCloseUsbLibrary) {
        libusb_exit(nullptr);
        m_bCloseUsbLibrary = 0;
    }
    m_cnxType = -1;
}

int TrackerLink::WriteRs232Data(const void* data, int len) {
    // As for USB: a negative length would reach the system call as a huge unsigned count.
    if (len < 0)
        return 0;
    if (m_rs232Reply.waits())
        return m_rs232Reply.request(m_rs232Port, data, len);
    return int(write(m_rs232Port, data, size_t(len)));
}

int TrackerLink::ReadRs232Data(void* buf, int maxLen) {
    if (maxLen < 0)
        return 0;
    if (m_rs232Reply.waits())
        return m_rs232Reply.read(m_rs232Port, buf, maxLen);
    return int(read(m_rs232Port, buf, size_t(maxLen)));
}
