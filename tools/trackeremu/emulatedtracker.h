// emulatedtracker.h - EmulatedTracker: a motion tracker on an emulated USB bus (umockdev) that
// real libusb in another process can open, write commands to and read records from.
//
// The device: vendor 0x0F44, product 0xEF12 unless told otherwise, one configuration with one
// vendor-specific interface and three endpoints: OUT 2 (bulk) for commands, IN 0x82 (bulk) for
// replies, IN 0x84 (interrupt) for streamed records. Every command is appended to the log as it
// arrives. A command (one OUT transfer) beginning with 'p' asks for one record, which waits on
// 0x82 until read (at most 8 unread replies are kept); 'C' starts streaming, where every read
// of 0x84 gets a record at once, whatever the product id; 'c' stops it. The stylus source (a
// script, or a stylus steered by hand) decides each record.
#ifndef QUADSCENE_EMULATEDTRACKER_H
#define QUADSCENE_EMULATEDTRACKER_H

#include "tracker/stylusscript.h"
#include "tracker/trackerprotocol.h"

#include <umockdev.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class EmulatedTracker {
public:
    struct Config {
        uint16_t vendorId = trackerprotocol::kVendorId;
        uint16_t productId = trackerprotocol::kProductId;
        std::string logPath;    // empty: no log
        int nodeMode = -1;      // permission bits of the device node; -1: 0666 less the umask
        bool busEvents = false; // send udev add/remove events (needs the preload in this process)
        // When set, called once (on umockdev's thread) at the first request after the source
        // has finished; that request and every later one go unanswered. Also called (on the
        // main loop) once the device has left the bus for good and the program has closed it,
        // or two seconds after, since nothing more can be served then.
        std::function<void()> sourceFinished;
        // A test aid: after this many poll requests (-1: never) the device takes every URB and
        // answers none, nor hands any back when it is discarded, like a device that hung.
        int swallowAfter = -1;
        // A test aid: after this many poll requests (-1: never) the device takes every URB and
        // answers none, but hands each back when it is discarded, like a device that stalled.
        int stallAfter = -1;
    };

    // The source must outlive the tracker.
    EmulatedTracker(const Config& config, StylusSource& source);
    ~EmulatedTracker();

    EmulatedTracker(const EmulatedTracker&) = delete;
    EmulatedTracker& operator=(const EmulatedTracker&) = delete;

    // Builds the testbed and the device; on failure says why and leaves nothing behind.
    bool start(std::string* error);
    void stop();

    // Sends `sig` to the process group `group` (the program's) at a moment when none of its
    // ioctls is in flight: umockdev leaves its end of a connection open when the program dies
    // between a request and the answer, and complains of it. From any thread.
    void signalProgram(pid_t group, int sig);
    std::string rootDir() const { return m_rootDir; }

private:
    static constexpr uint8_t kCommandEp = trackerprotocol::kWriteEndpoint;
    static constexpr uint8_t kReplyEp = trackerprotocol::kReadEndpoint;
    static constexpr uint8_t kStreamEp = trackerprotocol::kStreamEndpoint;
    static constexpr size_t kMaxReplies = 8; // unread bulk replies kept

    struct Urb {
        UMockdevIoctlClient* client; // the open descriptor that submitted it
        UMockdevIoctlData* urb;      // the submitted struct usbdevfs_urb, resolved
        UMockdevIoctlData* buffer;   // its data buffer, or null when empty
        unsigned long address;       // the URB's address in the program
        unsigned generation;         // the device's time on the bus it was submitted in
        uint8_t endpoint;
        bool passed;               // a streamed read the script chose to leave unanswered
        int status;                // once finished: the URB's status
        std::vector<uint8_t> data; // once finished: what an IN URB carries back
    };

    struct Client {
        UMockdevIoctlClient* client; // an open descriptor on the device node
        unsigned generation;         // the device's time on the bus when it was opened
    };
    struct Node {
        unsigned generation; // the device's time on the bus whose node this is
        int fd;              // our end of the node, a FIFO kept full so that poll() sleeps
        bool drained;        // emptied, so that the program's poll wakes: finished URBs wait
    };

    static gboolean onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void onClientConnected(UMockdevIoctlBase* base, UMockdevIoctlClient* client,
                                  gpointer self);
    static void onClientNotify(GObject* client, GParamSpec* property, gpointer self);

    void handleIoctl(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client);
    void reap(UMockdevIoctlClient* client);
    void discard(UMockdevIoctlClient* client);
    void command(const uint8_t* bytes, int length);
    StylusReply nextReply();
    bool answer(const StylusReply& reply, uint8_t endpoint, std::vector<uint8_t>* out);
    void serve();
    void finish(Urb urb, int status, std::vector<uint8_t> data);
    void unplug(int awayMs);
    bool plugIn(bool announce, std::string* error);
    static gboolean onReturn(gpointer self);
    void dropClient(UMockdevIoctlClient* client);
    void release(Urb& urb);
    bool live(UMockdevIoctlClient* client) const; // opened on the device now on the bus
    unsigned generationOf(UMockdevIoctlClient* client) const;
    void wake();      // the nodes whose finished URBs wait are drained, the others kept full
    void dropNodes(); // closes the nodes of past times on the bus that no client holds
    static gboolean onGone(gpointer self); // off the bus for good: has the program let go?
    static void waitForIdle(GMainContext* context);
    static gboolean onHoldRound(gpointer self);
    static gboolean onQuiet(gpointer self);
    void scheduleOnWorker(GSourceFunc function, int priority, guint delayMs);
    void deliverHeld(bool stopped); // a stopped group is sent to process by process
    void waitForClientsToLeave();   // for at most a second

    Config m_config;
    StylusSource& m_source;
    bool m_sourceEnded = false; // the source has finished and sourceFinished was called
    std::mutex m_mutex;         // ioctls arrive on umockdev's worker thread
    UMockdevTestbed* m_testbed = nullptr;
    UMockdevIoctlBase* m_handler = nullptr;
    std::string m_rootDir;
    std::string m_sysPath;
    int m_logFd = -1;
    bool m_stopped = false;
    std::atomic<GMainContext*> m_worker{nullptr}; // where umockdev runs our callbacks
    std::vector<Client> m_clients; // open descriptors on the device, old ones included
    std::vector<Node> m_nodes;     // device nodes still open: the current one last
    unsigned m_generation = 0;     // times the device has come on the bus
    bool m_streaming = false;
    bool m_unplugged = false;
    bool m_attached = false;  // the ioctl handler serves the node
    guint m_returnSource = 0; // the timer that puts the device back on the bus, or 0
    guint m_goneSource = 0;   // the timer that waits for the program to let go, or 0
    gint64 m_goneSince = 0;   // when the device left the bus for good (monotonic, us)
    uint32_t m_sequence = 0;
    int m_polls = 0; // poll requests so far, for Config::swallowAfter and stallAfter
    std::deque<std::vector<uint8_t>> m_replies; // bulk replies not yet read
    std::deque<Urb> m_pending;                  // IN URBs waiting for data
    std::deque<Urb> m_done;                     // finished URBs waiting to be reaped

    // Signals held for the program until no ioctl of its is in flight.
    std::mutex m_holdMutex;
    sigset_t m_held;           // signals to deliver, under m_holdMutex
    pid_t m_group = 0;         // the process group they go to, under m_holdMutex
    bool m_holding = false;    // a round of stopping the group is under way, under m_holdMutex
    bool m_holdClosed = false; // stop() has begun: no more rounds, under m_holdMutex
    GSource* m_holdSource = nullptr; // the round's next step on the worker, under m_holdMutex
    int m_holdRounds = 0;            // rounds tried for the held signals; worker only
    bool m_groupStopped = false;     // SIGSTOP sent and taken; worker only
    std::vector<UMockdevIoctlClient*> m_parked; // requests that came while it stopped; worker only
};

#endif
