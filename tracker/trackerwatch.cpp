#include "trackerwatch.h"

#include "trackerlink.h"

#include <libusb.h>

#include <ctime>

namespace {

// Without hot-plug events, or after an open that failed, how often to look again.
const long long kLookEveryMs = 1000;

int onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* watch) {
    auto w = static_cast<TrackerWatch*>(watch);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        w->noteArrival();
    else
        w->noteDeparture(device);
    return 0; // stay registered
}

} // namespace

TrackerWatch::TrackerWatch(TrackerLink* link)
    : m_link(link), m_library(false), m_hotplug(false), m_callback(0), m_arrived(false),
      m_left(false), m_nextLookMs(nowMs() + kLookEveryMs),
      m_lastMiss(std::chrono::steady_clock::now()), m_arrivedAbout(m_lastMiss) {
    // A link whose USB library would not start has no device to follow.
    if (!m_link->m_bCloseUsbLibrary)
        return;
    // The link lets the library go when it closes; a reference of our own keeps the library,
    // and the hot-plug registration with it, alive while the device is away.
    if (libusb_init(nullptr) < 0)
        return;
    m_library = true;
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) &&
        libusb_hotplug_register_callback(nullptr,
                                         libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                                         libusb_hotplug_flag(0), m_link->m_usbVid & 0xFFFF,
                                         m_link->m_usbPid & 0xFFFF, LIBUSB_HOTPLUG_MATCH_ANY,
                                         onHotplug, this, &m_callback) == LIBUSB_SUCCESS)
        m_hotplug = true;
}

TrackerWatch::~TrackerWatch() {
    if (m_hotplug)
        libusb_hotplug_deregister_callback(nullptr, m_callback);
    if (m_library)
        libusb_exit(nullptr);
}

void TrackerWatch::noteArrival() {
    m_arrived = true;
}

void TrackerWatch::noteDeparture(libusb_device* device) {
    if (m_link->m_cnxType == 0 && m_link->m_handle && libusb_get_device(m_link->m_handle) == device)
        m_left = true;
}

void TrackerWatch::found(std::chrono::steady_clock::time_point at) {
    m_arrivedAbout = m_lastMiss + (at - m_lastMiss) / 2;
}

TrackerWatch::Change TrackerWatch::check() {
    if (!m_serialPath.empty())
        return checkSerial();
    if (!m_library)
        return Unchanged;
    // Before the open, which takes a while.
    const auto lookedAt = std::chrono::steady_clock::now();
    if (m_hotplug) {
        timeval zero = {0, 0};
        libusb_handle_events_timeout_completed(nullptr, &zero, nullptr);
    }
    if (m_link->m_cnxType == 1)
        return Unchanged; // a serial line is not ours to follow
    const bool open = m_link->m_cnxType == 0;
    const long long now = nowMs();
    const bool due = now >= m_nextLookMs;
    if (due)
        m_nextLookMs = now + kLookEveryMs;

    if (open) {
        // With hot-plug the departure is reported; without it, look for the device now and then.
        // A transfer may find it gone first, or the link give it up as unresponsive.
        if (m_left || m_link->m_usbGone || (!m_hotplug && due && !deviceStillListed())) {
            m_left = false;
            m_link->CloseTrk();
            m_lastMiss = lookedAt;
            return Lost;
        }
        return Unchanged;
    }
    // An arrival is tried at once; otherwise, and after an open that failed, once a second.
    if (!m_arrived && !due) {
        // With hot-plug every check hears of an arrival; without it, only a look sees one.
        if (m_hotplug)
            m_lastMiss = lookedAt;
        return Unchanged;
    }
    m_arrived = false;
    m_left = false;
    if (m_link->UsbConnect(m_link->m_usbVid, m_link->m_usbPid, m_link->m_usbWriteEp,
                           m_link->m_usbReadEp) < 0) {
        m_nextLookMs = now + kLookEveryMs;
        m_lastMiss = lookedAt;
        return Unchanged;
    }
    found(lookedAt);
    return Found;
}

bool TrackerWatch::deviceStillListed() const {
    libusb_device* mine = libusb_get_device(m_link->m_handle);
    const uint8_t bus = libusb_get_bus_number(mine), address = libusb_get_device_address(mine);
    libusb_device** list;
    const ssize_t n = libusb_get_device_list(nullptr, &list);
    if (n < 0)
        return true; // cannot tell; keep what works
    bool found = false;
    for (ssize_t i = 0; i < n && !found; ++i)
        found =
            libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address;
    libusb_free_device_list(list, 1);
    return found;
}

long long TrackerWatch::nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}
