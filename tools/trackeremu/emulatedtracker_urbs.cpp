// The emulated tracker's side of usbdevfs: the program's URBs submitted, answered from the stylus
// source, reaped and discarded, and the device node that wakes the program's poll.
#include "emulatedtracker.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Holds m_mutex for the whole request, so the methods reached from here run under it and must not
// lock it again. A request ends in one of three ways: refused after stop, parked for onQuiet(), or
// handled at once.
gboolean EmulatedTracker::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto tracker = static_cast<EmulatedTracker*>(self);
    std::lock_guard<std::mutex> lock(tracker->m_mutex);
    if (tracker->m_stopped) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
    } else if (tracker->m_groupStopped) {
        // Its memory cannot be read while the program stands still: answered once it runs.
        tracker->m_parked.push_back(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)));
    } else {
        tracker->handleIoctl(client);
    }
    // TRUE ends the signal emission: the request is ours, including a parked one, which onQuiet()
    // completes later.
    return TRUE;
}

// Registers a client with the generation it was opened in, which decides for the rest of its life
// whether its requests count as live.
void EmulatedTracker::onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                        gpointer self) {
    auto tracker = static_cast<EmulatedTracker*>(self);
    std::lock_guard<std::mutex> lock(tracker->m_mutex);
    if (tracker->m_stopped)
        return;
    // The handler runs on umockdev's worker, so the thread's default context is the one
    // scheduleOnWorker() needs. Until it is set, signalProgram() takes nothing to be in flight and
    // sends directly.
    if (!tracker->m_worker)
        tracker->m_worker = g_main_context_ref_thread_default();
    // Opened while the device is away, it is a descriptor on a device that is gone.
    tracker->m_clients.push_back(
        {UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)), tracker->m_generation});
    g_signal_connect(client, "notify::connected", G_CALLBACK(onClientNotify), self);
}

void EmulatedTracker::onClientNotify(GObject* client, GParamSpec*, gpointer self) {
    auto c = UMOCKDEV_IOCTL_CLIENT(client);
    // The property notifies on any change; only the loss of the connection matters here.
    if (umockdev_ioctl_client_get_connected(c))
        return;
    auto tracker = static_cast<EmulatedTracker*>(self);
    std::lock_guard<std::mutex> lock(tracker->m_mutex);
    if (tracker->m_stopped)
        return;
    tracker->dropClient(c);
}

// Two tests, because either can hold alone: while the device is away all clients are dead, and
// after it is back a client of generation 2 stays dead under generation 3.
bool EmulatedTracker::live(UMockdevIoctlClient* client) const {
    return !m_unplugged && generationOf(client) == m_generation;
}

unsigned EmulatedTracker::generationOf(UMockdevIoctlClient* client) const {
    for (const Client& c : m_clients)
        if (c.client == client)
            return c.generation;
    // A client that is not registered counts as belonging to the present generation.
    return m_generation;
}

// A descriptor opened before the device left stays dead when it comes back, as a real one does:
// only its finished URBs can still be reaped.
void EmulatedTracker::handleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    const bool gone = !live(client);
    switch (request) {
    // These three get no common check for a gone device: each decides for itself, since reap()
    // must still hand out what was finished before the device left.
    case USBDEVFS_SUBMITURB:
        submit(client);
        return;
    case USBDEVFS_REAPURBNDELAY:
        reap(client);
        return;
    case USBDEVFS_DISCARDURB:
        discard(client);
        return;
    case USBDEVFS_GET_CAPABILITIES: {
        if (gone)
            return umockdev_ioctl_client_complete(client, -1, ENODEV);
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                              0, sizeof(uint32_t), nullptr);
        if (!caps)
            return umockdev_ioctl_client_complete(client, -1, EFAULT);
        const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                               USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return;
    }
    // Acknowledged without effect: even a reset leaves pending URBs, queued replies and the
    // streaming flag as they are.
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET:
    case USBDEVFS_CLEAR_HALT:
        return umockdev_ioctl_client_complete(client, gone ? -1 : 0, gone ? ENODEV : 0);
    default:
        return umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : ENOTTY);
    }
}

// Checks the URB, takes hold of its memory, then either finishes it at once (a command) or queues
// it in m_pending for serve(). The ioctl's own result says only that the URB was accepted; its
// outcome comes through reap().
void EmulatedTracker::submit(UMockdevIoctlClient* client) {
    if (!live(client))
        return umockdev_ioctl_client_complete(client, -1, ENODEV);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                          sizeof(usbdevfs_urb), nullptr);
    if (!data)
        return umockdev_ioctl_client_complete(client, -1, EFAULT);
    auto u = reinterpret_cast<usbdevfs_urb*>(data->data);
    const bool known = (u->endpoint == kCommandEp && u->type == USBDEVFS_URB_TYPE_BULK) ||
                       (u->endpoint == kReplyEp && u->type == USBDEVFS_URB_TYPE_BULK) ||
                       (u->endpoint == kStreamEp && u->type == USBDEVFS_URB_TYPE_INTERRUPT);
    // An unknown endpoint wins over a bad length, so it gives ENOENT in both cases. A negative
    // length must stop here: the cast to size_t below would make it enormous.
    if (!known || u->buffer_length < 0) {
        g_object_unref(data);
        return umockdev_ioctl_client_complete(client, -1, known ? EINVAL : ENOENT);
    }
    // A negative limit switches this off. With swallowAfter 3, the third poll command still goes
    // through and raises m_polls to 3; each later submission, on whichever endpoint, is reported
    // as accepted but kept nowhere, so it can be neither reaped nor discarded.
    if (m_config.swallowAfter >= 0 && m_polls >= m_config.swallowAfter) {
        g_object_unref(data);
        return umockdev_ioctl_client_complete(client, 0, 0);
    }
    // Stays null for a zero-length URB; reap() and release() test for that.
    UMockdevIoctlData* buffer = nullptr;
    if (u->buffer_length > 0) {
        buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                             size_t(u->buffer_length), nullptr);
        if (!buffer) {
            g_object_unref(data);
            return umockdev_ioctl_client_complete(client, -1, EFAULT);
        }
    }
    // The Urb holds three references: client, URB data and buffer. Moving it between m_pending and
    // m_done passes them along, and release() drops them once at the end. The client_addr is what
    // discard() later recognises the URB by.
    Urb urb{UMOCKDEV_IOCTL_CLIENT(g_object_ref(client)),
            data,
            buffer,
            data->client_addr,
            generationOf(client),
            u->endpoint,
            false,
            0,
            {}};
    // A stalled command goes to m_pending, where serve() passes over it, so it hangs until
    // something else ends it, such as a discard. As it is never executed, m_polls no longer rises.
    const bool stalled = m_config.stallAfter >= 0 && m_polls >= m_config.stallAfter;
    if (urb.endpoint == kCommandEp && !stalled) {
        std::vector<uint8_t> bytes;
        if (buffer)
            bytes.assign(buffer->data, buffer->data + u->buffer_length);
        // Finished before it is executed, so the program reaps its write ahead of the reply it
        // causes, and an unplug caused by the command finds it already completed.
        finish(urb, 0, bytes);
        command(bytes.data(), int(bytes.size()));
    } else {
        // Queued first and served second: a reply may be waiting already, and older URBs on the
        // same endpoint get their turn before this one.
        m_pending.push_back(urb);
        serve();
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    wake();
}

void EmulatedTracker::command(const uint8_t* bytes, int length) {
    if (m_logFd >= 0 && length > 0 && write(m_logFd, bytes, size_t(length)) != length)
        std::fprintf(stderr, "trackeremu: writing the log failed: %s\n", std::strerror(errno));
    // An empty transfer has no command byte to look at.
    if (length == 0)
        return;
    switch (bytes[0]) {
    case trackerprotocol::kPollCommand: {
        // Counted before the source is asked, so polls that get no reply also count towards
        // swallowAfter and stallAfter.
        ++m_polls;
        std::vector<uint8_t> reply;
        if (!answer(nextReply(), kReplyEp, &reply))
            break;
        // The queue is bounded: when the program polls without reading, the oldest reply makes
        // room for the newest.
        if (m_replies.size() == kMaxReplies)
            m_replies.pop_front();
        m_replies.push_back(reply);
        serve();
        break;
    }
    case trackerprotocol::kStreamStartCommand:
        m_streaming = true;
        serve();
        break;
    // Stream URBs already submitted stay pending and are served again after the next start.
    case trackerprotocol::kStreamStopCommand:
        m_streaming = false;
        break;
    default:
        break;
    }
}

// Poll replies and stream records both draw from here, so they share one sequence of source steps.
StylusReply EmulatedTracker::nextReply() {
    if (m_config.sourceFinished && m_source.finished()) {
        if (!m_sourceEnded) {
            // Set before the call, so the callback runs once. It runs with m_mutex held and must
            // not call anything that locks it; signalProgram() takes only m_holdMutex.
            m_sourceEnded = true;
            m_config.sourceFinished();
        }
        return {StylusReply::None, StylusScript::neutral(), 0};
    }
    return m_source.next();
}

bool EmulatedTracker::answer(const StylusReply& reply, uint8_t endpoint,
                             std::vector<uint8_t>* out) {
    switch (reply.kind) {
    case StylusReply::None:
        return false;
    case StylusReply::Unplug:
        // This changes m_pending beneath the caller, which is why serve() looks at m_unplugged
        // right after answer().
        unplug(reply.awayMs);
        return false;
    case StylusReply::Record:
    case StylusReply::Short:
        break;
    }
    out->resize(StylusScript::kRecordSize);
    // The number rises only for records that are sent, and both endpoints share it.
    buildRecord(reply.sample, ++m_sequence, endpoint, out->data());
    // The record is built at full size first; a Short reply of 10 bytes then keeps the first 10.
    out->resize(size_t(reply.bytes));
    return true;
}

void EmulatedTracker::serve() {
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const auto capacity = size_t(reinterpret_cast<usbdevfs_urb*>(it->urb->data)->buffer_length);
        std::vector<uint8_t> bytes;
        if (it->endpoint == kReplyEp && !m_replies.empty()) {
            // Like a bulk pipe: what the read has no room for waits for the next read.
            std::vector<uint8_t>& front = m_replies.front();
            // Reading a 40-byte reply with 16-byte URBs gives 16, 16 and 8 bytes; the last read
            // empties it and removes it from the queue.
            const size_t n = std::min(capacity, front.size());
            bytes.assign(front.begin(), front.begin() + long(n));
            front.erase(front.begin(), front.begin() + long(n));
            if (front.empty())
                m_replies.pop_front();
        } else if (it->endpoint == kStreamEp && m_streaming && !it->passed) {
            const bool send = answer(nextReply(), kStreamEp, &bytes);
            if (m_unplugged)
                return; // unplug() has finished every pending URB
            if (!send) {
                // The source had nothing for this URB. Without the mark, each later serve() would
                // use up another source step on it.
                it->passed = true;
                ++it;
                continue;
            }
            // Unlike a bulk reply, the part of a stream record that does not fit is lost.
            bytes.resize(std::min(capacity, bytes.size()));
        } else {
            ++it;
            continue;
        }
        Urb urb = *it;
        it = m_pending.erase(it);
        finish(urb, 0, bytes);
    }
}

// The program's URB is written only when reaped: writing it now as well would cost a second
// copy to the program on every transfer.
void EmulatedTracker::finish(Urb urb, int status, std::vector<uint8_t> data) {
    urb.status = status;
    urb.data = std::move(data);
    // Does not wake the poll itself: submit() and discard() call wake() once, after everything
    // they finished is in m_done.
    m_done.push_back(urb);
}

void EmulatedTracker::reap(UMockdevIoctlClient* client) {
    // The first match is the client's oldest completion, so URBs come back in the order they
    // finished.
    auto it = std::find_if(m_done.begin(), m_done.end(),
                           [client](const Urb& u) { return u.client == client; });
    if (it == m_done.end())
        return umockdev_ioctl_client_complete(client, -1, live(client) ? EAGAIN : ENODEV);
    Urb urb = *it;
    m_done.erase(it);
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                          sizeof(void*), nullptr);
    if (slot) {
        // The program gets its own URB back, with status, length and data written into it.
        auto u = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
        u->status = urb.status;
        u->actual_length = int(urb.data.size());
        // Only IN endpoints have bit 0x80 set. For a command, data holds the program's own bytes:
        // they give actual_length and are not copied back. serve() has already cut incoming data
        // to the buffer's length.
        if ((urb.endpoint & 0x80) && urb.buffer && !urb.data.empty())
            std::memcpy(urb.buffer->data, urb.data.data(), urb.data.size());
        umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(slot);
    } else {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
    }
    release(urb);
    // This may have been the last finished URB, in which case the node must stop showing as ready.
    wake();
}

void EmulatedTracker::discard(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    unsigned long address = 0;
    // The argument is the URB's address itself, not a pointer to follow.
    std::memcpy(&address, arg->data, std::min(sizeof address, size_t(arg->data_len)));
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const Urb& u) {
        // The address alone is not enough: two processes can use the same one.
        return u.client == client && u.address == address;
    });
    if (it == m_pending.end())
        return umockdev_ioctl_client_complete(client, -1, live(client) ? EINVAL : ENODEV);
    Urb urb = *it;
    m_pending.erase(it);
    // As in usbdevfs, a discarded URB is not gone: it completes with -ENOENT and still has to be
    // reaped.
    finish(urb, -ENOENT, {});
    umockdev_ioctl_client_complete(client, 0, 0);
    wake();
}

void EmulatedTracker::dropClient(UMockdevIoctlClient* client) {
    for (std::deque<Urb>* list : {&m_pending, &m_done}) {
        for (auto it = list->begin(); it != list->end();) {
            if (it->client == client) {
                release(*it);
                it = list->erase(it);
            } else {
                ++it;
            }
        }
    }
    auto known = std::find_if(m_clients.begin(), m_clients.end(),
                              [client](const Client& c) { return c.client == client; });
    // Our reference is dropped only while the client is still listed, so a second call for it does
    // no harm.
    if (known != m_clients.end()) {
        // Otherwise a later notification would still reach this tracker through the client.
        g_signal_handlers_disconnect_by_data(client, this);
        g_object_unref(client);
        m_clients.erase(known);
    }
    wake();
}

void EmulatedTracker::release(Urb& urb) {
    g_object_unref(urb.urb);
    if (urb.buffer)
        g_object_unref(urb.buffer);
    g_object_unref(urb.client);
}

// Turns "this generation has a finished URB" into the FIFO's fill level. usbdevfs shows a reapable
// URB as writable, and a FIFO polls as writable only while it has room: drained means ready, full
// means nothing to reap.
void EmulatedTracker::wake() {
    static const char pad[4096] = {};
    char sink[4096];
    for (Node& node : m_nodes) {
        const bool waiting = std::any_of(m_done.begin(), m_done.end(), [&](const Urb& u) {
            return u.generation == node.generation;
        });
        // The FIFO is touched only when the state changes.
        if (waiting == node.drained)
            continue;
        if (waiting) {
            // Our write end cannot read: the FIFO is opened again, for reading, for a moment.
            char self[32];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", node.fd);
            const int in = open(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // drained keeps its old value, so the next wake() tries again.
            if (in < 0)
                continue;
            while (read(in, sink, sizeof sink) > 0) {
            }
            close(in);
        } else {
            // Ends when the FIFO takes no more, which relies on node.fd being non-blocking; a
            // blocking one would hang the worker here.
            while (write(node.fd, pad, sizeof pad) > 0) {
            }
        }
        node.drained = waiting;
    }
}

// A node that nobody reads any more has been closed by every descriptor opened on it, so its
// clients are gone even though their ioctl sockets stay open in the program.
void EmulatedTracker::dropNodes() {
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        const unsigned generation = it->generation;
        pollfd p = {it->fd, POLLOUT, 0};
        // On the write end of a FIFO, POLLERR means that no reader is left.
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLERR)) {
            // Backwards, because dropClient() erases the entry and shifts those after it.
            for (size_t i = m_clients.size(); i-- > 0;)
                if (m_clients[i].generation == generation)
                    dropClient(m_clients[i].client);
        }
        const bool held = std::any_of(m_clients.begin(), m_clients.end(),
                                      [&](const Client& c) { return c.generation == generation; });
        // The current generation keeps its node even without clients, since the program may open
        // it next.
        if (held || generation == m_generation) {
            ++it;
        } else {
            close(it->fd);
            it = m_nodes.erase(it);
        }
    }
}
