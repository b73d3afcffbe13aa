// The emulated tracker's life on the bus: the testbed, the device added whole, taken off the bus
// and put back, and everything let go at the end. What it does with the program's transfers is
// emulatedtracker_urbs.cpp.
#include "emulatedtracker.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kBus[] = "001";
const char kDevice[] = "002";
const char kNode[] = "/dev/bus/usb/001/002";
const char kSysPath[] = "/sys/devices/1-1";

std::vector<uint8_t> descriptors(uint16_t vendor, uint16_t product) {
    // clang-format off
    return {
        // device: USB 2.0, class per interface, 64-byte control packets, one configuration
        18, 1, 0x00, 0x02, 0, 0, 0, 64,
        uint8_t(vendor), uint8_t(vendor >> 8), uint8_t(product), uint8_t(product >> 8),
        0x00, 0x01, 0, 0, 0, 1,
        // configuration 1: 39 bytes in all, one interface, bus powered, 100 mA
        9, 2, 39, 0, 1, 1, 0, 0x80, 50,
        // interface 0: three endpoints, vendor specific
        9, 4, 0, 0, 3, 0xFF, 0, 0, 0,
        // bulk OUT 2 and bulk IN 0x82, 512-byte packets
        7, 5, uint8_t(trackerprotocol::kWriteEndpoint), 2, 0x00, 0x02, 0,
        7, 5, uint8_t(trackerprotocol::kReadEndpoint), 2, 0x00, 0x02, 0,
        // interrupt IN 0x84, 128-byte packets every 1 ms
        7, 5, uint8_t(trackerprotocol::kStreamEndpoint), 3, 0x80, 0x00, 4,
    };
    // clang-format on
}

std::string hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

// Stamped with the monotonic clock, so that a log of the program's can be set beside it.
void say(const char* what) {
    std::fprintf(stderr, "trackeremu: [%.3f] %s\n", double(g_get_monotonic_time()) / 1e6, what);
}

} // namespace

EmulatedTracker::EmulatedTracker(const Config& config, StylusSource& source)
    : m_config(config), m_source(source) {
    sigemptyset(&m_held);
}

EmulatedTracker::~EmulatedTracker() {
    stop();
}

bool EmulatedTracker::start(std::string* error) {
    // umockdev aborts when it cannot make its directory; find that out first and say so.
    GError* err = nullptr;
    gchar* probe = g_dir_make_tmp("umockdev.XXXXXX", &err);
    if (!probe) {
        *error = std::string("cannot create the testbed directory: ") + err->message +
                 " (set TMPDIR to a writable directory)";
        g_error_free(err);
        return false;
    }
    g_rmdir(probe);
    g_free(probe);

    if (!m_config.logPath.empty()) {
        m_logFd = open(m_config.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_logFd < 0) {
            *error = "cannot write the log " + m_config.logPath + ": " + std::strerror(errno);
            return false;
        }
    }

    m_testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    m_rootDir = root;
    g_free(root);

    m_handler = umockdev_ioctl_base_new();
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
    g_signal_connect(m_handler, "client-connected", G_CALLBACK(onClientConnected), this);

    if (m_source.startsUnplugged()) {
        m_unplugged = true;
        m_returnSource = g_timeout_add(guint(m_source.next().awayMs), onReturn, this);
        return true;
    }
    if (!plugIn(false, error)) {
        stop();
        return false;
    }
    return true;
}

// Puts the device on the bus, at the start or back after a timed unplug; `announce` says so on
// standard error. It starts as a new device would, with a node of its own. What the last one
// left behind stays only for the descriptors opened on it: their finished URBs wait to be
// reaped (a URB let go unreaped would leave the program's transfer waiting for ever), and its
// node stays drained while they wait, until the program closes them.
bool EmulatedTracker::plugIn(bool announce, std::string* error) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.clear();
        m_streaming = false;
    }
    if (m_attached) {
        umockdev_testbed_detach_ioctl(m_testbed, kNode, nullptr);
        m_attached = false;
    }

    // Adding the device sends its "add" event, and a program may open the node the moment it
    // hears it: the node and its handler come first. Opened before the handler is attached,
    // the node is a bare FIFO on which every transfer fails, and the program never knows.
    // libusb polls the node for POLLOUT, which a plain file always reports: it would spin
    // while a transfer waits. A FIFO kept full reports it only while we drain it.
    const std::string node = m_rootDir + kNode;
    gchar* nodeDir = g_path_get_dirname(node.c_str());
    g_unlink(node.c_str());
    const bool made = g_mkdir_with_parents(nodeDir, 0755) == 0 && mkfifo(node.c_str(), 0666) == 0;
    g_free(nodeDir);
    // We keep the write end only: with nobody else reading, a write end reports POLLERR, which
    // is how we learn that the program has closed the node (its preload keeps the ioctl socket).
    // A reader of our own is there only while the write end is opened and filled.
    const int reader = made ? open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
    const int fd = reader >= 0 ? open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        *error = "cannot create the device node " + node + ": " + std::strerror(errno);
        if (reader >= 0)
            close(reader);
        return false;
    }
    fcntl(fd, F_SETPIPE_SZ, 4096);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        m_nodes.push_back({m_generation, fd, true});
        dropNodes();
        wake(); // fills the new node
    }
    close(reader);
    // Our own descriptor is open already, so a mode that shuts the program out spares us.
    if (m_config.nodeMode >= 0 && fchmod(fd, mode_t(m_config.nodeMode)) != 0) {
        *error = "cannot set the mode of the device node " + node + ": " + std::strerror(errno);
        return false;
    }

    GError* err = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, kNode, m_handler, &err)) {
        *error = std::string("cannot attach the USB emulation to ") + kNode + ": " + err->message;
        g_error_free(err);
        return false;
    }
    m_attached = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unplugged = false;
    }

    // Whole, descriptors included, before anyone is told: a udev monitor that reads the
    // device half made sees a device it cannot open. Adding it is what sends the "add" event.
    const std::string vid = hex4(m_config.vendorId), pid = hex4(m_config.productId);
    std::ostringstream r;
    r << "P: " << (kSysPath + 4) << "\n"
      << "E: SUBSYSTEM=usb\n"
      << "E: DEVNAME=" << kNode << "\n"
      << "E: DEVTYPE=usb_device\n"
      << "E: BUSNUM=" << kBus << "\n"
      << "E: DEVNUM=" << kDevice << "\n"
      << "E: PRODUCT=" << vid << "/" << pid << "/100\n"
      << "A: busnum=1\\n\n"
      << "A: devnum=2\\n\n"
      << "A: speed=480\\n\n"
      << "A: idVendor=" << vid << "\\n\n"
      << "A: idProduct=" << pid << "\\n\n"
      << "A: bConfigurationValue=1\\n\n"
      << "A: bNumConfigurations=1\\n\n"
      << "H: descriptors=";
    for (uint8_t b : descriptors(m_config.vendorId, m_config.productId)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        r << hex;
    }
    r << "\n";
    if (!umockdev_testbed_add_from_string(m_testbed, r.str().c_str(), &err)) {
        *error = "cannot add the USB device to the testbed in " + m_rootDir + ": " + err->message;
        g_error_free(err);
        return false;
    }
    m_sysPath = kSysPath;
    if (announce)
        say("tracker on the bus");
    return true;
}

gboolean EmulatedTracker::onReturn(gpointer self) {
    auto tracker = static_cast<EmulatedTracker*>(self);
    {
        std::lock_guard<std::mutex> lock(tracker->m_mutex);
        tracker->m_returnSource = 0;
        if (tracker->m_stopped)
            return G_SOURCE_REMOVE;
    }
    std::string error;
    if (!tracker->plugIn(tracker->m_config.busEvents, &error))
        std::fprintf(stderr, "trackeremu: %s\n", error.c_str());
    return G_SOURCE_REMOVE;
}

void EmulatedTracker::waitForClientsToLeave() {
    // umockdev's worker sees a program's descriptors close a moment after the program ends; a
    // client let go before that makes umockdev complain of an open stream. Its "connected" is
    // asked directly: the change is not always announced.
    for (int tries = 0; tries < 500; ++tries) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped || std::none_of(m_clients.begin(), m_clients.end(), [](const Client& c) {
                    return umockdev_ioctl_client_get_connected(c.client);
                }))
                return;
        }
        g_usleep(2000);
    }
}

void EmulatedTracker::stop() {
    waitForClientsToLeave();
    std::deque<Urb> urbs;
    std::vector<Client> clients;
    GMainContext* worker;
    guint returnSource, goneSource;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        urbs.swap(m_pending);
        urbs.insert(urbs.end(), m_done.begin(), m_done.end());
        m_done.clear();
        clients.swap(m_clients);
        worker = m_worker;
        m_worker = nullptr;
        returnSource = m_returnSource;
        m_returnSource = 0;
        goneSource = m_goneSource;
        m_goneSource = 0;
    }
    if (returnSource)
        g_source_remove(returnSource);
    if (goneSource)
        g_source_remove(goneSource);
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_holdClosed = true;
        if (m_holdSource) {
            g_source_destroy(m_holdSource);
            g_source_unref(m_holdSource);
            m_holdSource = nullptr;
        }
    }
    // No callback of ours may run once this returns: cut them off, then let the worker finish
    // whatever it had already begun (unlocked, since that may be waiting for the lock).
    if (m_handler)
        g_signal_handlers_disconnect_by_data(m_handler, this);
    for (const Client& c : clients)
        g_signal_handlers_disconnect_by_data(c.client, this);
    if (worker) {
        waitForIdle(worker);
        g_main_context_unref(worker);
    }
    for (Urb& u : urbs)
        release(u);
    for (const Client& c : clients)
        g_object_unref(c.client);
    // A round cut short must not leave the program stopped.
    if (m_groupStopped) {
        kill(-m_group, SIGCONT);
        m_groupStopped = false;
    }
    for (UMockdevIoctlClient* c : m_parked) {
        umockdev_ioctl_client_complete(c, -1, ENODEV);
        g_object_unref(c);
    }
    m_parked.clear();

    if (m_attached) {
        umockdev_testbed_detach_ioctl(m_testbed, kNode, nullptr);
        m_attached = false;
    }
    if (m_handler) {
        g_object_unref(m_handler);
        m_handler = nullptr;
    }
    if (m_testbed) {
        // Removes the whole testbed directory.
        g_object_unref(m_testbed);
        m_testbed = nullptr;
    }
    for (const Node& node : m_nodes)
        close(node.fd);
    m_nodes.clear();
    if (m_logFd >= 0) {
        close(m_logFd);
        m_logFd = -1;
    }
}

void EmulatedTracker::waitForIdle(GMainContext* context) {
    struct Barrier {
        GMutex mutex;
        GCond cond;
        bool reached;
    } barrier;
    g_mutex_init(&barrier.mutex);
    g_cond_init(&barrier.cond);
    barrier.reached = false;
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
            auto b = static_cast<Barrier*>(data);
            g_mutex_lock(&b->mutex);
            b->reached = true;
            g_cond_signal(&b->cond);
            g_mutex_unlock(&b->mutex);
            return G_SOURCE_REMOVE;
        },
        &barrier);
    g_mutex_lock(&barrier.mutex);
    while (!barrier.reached)
        g_cond_wait(&barrier.cond, &barrier.mutex);
    g_mutex_unlock(&barrier.mutex);
    g_cond_clear(&barrier.cond);
    g_mutex_clear(&barrier.mutex);
}

void EmulatedTracker::unplug(int awayMs) {
    m_unplugged = true;
    m_streaming = false;
    m_replies.clear();
    // The event reads the device's properties, so it goes before the device does.
    if (m_config.busEvents)
        umockdev_testbed_uevent(m_testbed, m_sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, m_sysPath.c_str());
    // A device's node goes with it; descriptors already open on it stay (and stay dead).
    g_unlink((m_rootDir + kNode).c_str());
    say("tracker off the bus");
    while (!m_pending.empty()) {
        Urb urb = m_pending.front();
        m_pending.pop_front();
        finish(urb, -ESHUTDOWN, {});
    }
    wake();
    // The node and the handler are made again on the main loop, outside umockdev's worker.
    if (awayMs >= 0) {
        m_returnSource = g_timeout_add(guint(awayMs), onReturn, this);
    } else if (m_config.sourceFinished && !m_sourceEnded && !m_goneSource) {
        m_goneSince = g_get_monotonic_time();
        m_goneSource = g_timeout_add(20, onGone, this);
    }
}

// Nothing can be served once the device is gone for good: the program is told that the source
// has run out as soon as it has seen the device go and closed it, so that what it keeps of the
// session ends with the unplug.
gboolean EmulatedTracker::onGone(gpointer self) {
    auto tracker = static_cast<EmulatedTracker*>(self);
    std::lock_guard<std::mutex> lock(tracker->m_mutex);
    if (tracker->m_stopped)
        return G_SOURCE_REMOVE;
    const gint64 kPatienceUs = 2000000;
    tracker->dropNodes();
    if (!tracker->m_clients.empty() && g_get_monotonic_time() - tracker->m_goneSince < kPatienceUs)
        return G_SOURCE_CONTINUE;
    tracker->m_goneSource = 0;
    if (!tracker->m_sourceEnded) {
        tracker->m_sourceEnded = true;
        tracker->m_config.sourceFinished();
    }
    return G_SOURCE_REMOVE;
}
