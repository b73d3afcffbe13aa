// trackerwatch.h - TrackerWatch: follows a USB tracker off the bus and back, or a serial line's
// device away and back, keeping its TrackerLink open on it while it is there.
#ifndef QUADSCENE_TRACKERWATCH_H
#define QUADSCENE_TRACKERWATCH_H

#include <chrono>
#include <string>

class TrackerLink;
struct libusb_device;

class TrackerWatch {
public:
    enum Change {
        Unchanged,
        Lost,  // the link's device left the bus; the link is closed
        Found, // a device with the link's ids came; the link is open on it
    };

    // For a link that UsbConnect has been asked to open, whether it found the device or not.
    explicit TrackerWatch(TrackerLink* link);
    // For a link that Rs232Connect has been asked to open on `path` at `baud` (serialwatch.cpp).
    TrackerWatch(TrackerLink* link, const char* path, int baud);
    ~TrackerWatch();

    TrackerWatch(const TrackerWatch&) = delete;
    TrackerWatch& operator=(const TrackerWatch&) = delete;

    // Call from the thread that uses the link, between its transfers; it never waits.
    Change check();
    // After a check that found the device: about when it came, halfway between the last look
    // that could have seen it and the one that did, so that it is neither early nor late on
    // average.
    std::chrono::steady_clock::time_point arrivedAbout() const { return m_arrivedAbout; }

    // From libusb's hot-plug callback, which may run inside any of the link's transfers:
    // only notes what happened.
    void noteArrival();
    void noteDeparture(libusb_device* device);

private:
    bool deviceStillListed() const;
    // A look at `at` found the device: it came between the last miss and then.
    void found(std::chrono::steady_clock::time_point at);
    Change checkSerial();
    static long long nowMs();

    TrackerLink* m_link;    // the link kept open on the device
    bool m_library;         // holds a reference on the USB library of its own
    bool m_hotplug;         // libusb reports arrivals and departures
    int m_callback;         // the hot-plug registration
    bool m_arrived;         // a device with the ids came since the last check
    bool m_left;            // the open device left since the last check
    long long m_nextLookMs; // next time to try an open, or to look for the open device
    std::chrono::steady_clock::time_point m_lastMiss;     // the last look that found no device
    std::chrono::steady_clock::time_point m_arrivedAbout; // see arrivedAbout()

    std::string m_serialPath; // the serial device to open again, or empty for USB
    int m_serialBaud = 0;     // its line speed
};

#endif
