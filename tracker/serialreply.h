// serialreply.h - SerialReply: makes a request on a serial line wait for its whole reply, as a
// USB read waits for its transfer. Before each request it drops whatever the line holds, so that
// a late reply or noise is never taken for the answer; after it, it waits with poll(2) until one
// reply's bytes have come or its deadline has passed. A reply cut off by its deadline may still be
// on its way: the next request first waits for the rest and drops it, within the deadline of its
// own reply, so that a request and its reply never wait longer than one time-out together.
// It notes a line that hung up.
#ifndef QUADSCENE_SERIALREPLY_H
#define QUADSCENE_SERIALREPLY_H

// What a line speed costs a poll of one request byte and one record.
struct SerialTiming {
    double lineMs;         // the request and the record on the line, 10 bits a byte
    int timeoutMs;         // how long a poll waits for its reply
    double ticksPerSecond; // polls a second the line allows a timer of tickMs
};

class SerialReply {
public:
    // Every USB transfer's time-out; a line too slow to carry a poll and the margin in it
    // waits for the poll's time on the line plus the margin.
    static constexpr int kUsbTimeoutMs = 50;
    static constexpr int kMarginMs = 25;

    static SerialTiming timing(int baud, int requestBytes, int replyBytes, int tickMs);

    // From now on reads wait for `bytes` bytes or `timeoutMs`; 0 bytes: reads return at once.
    void setReply(int bytes, int timeoutMs);
    bool waits() const { return m_bytes > 0; }

    // Drops what waits on the line, then writes; as write(2) does.
    int request(int fd, const void* data, int len);
    // Reads until a whole reply has come or the deadline passed: the bytes that came, or -1
    // when none came because the line failed.
    int read(int fd, void* buf, int maxLen);

    // The line hung up or its device went away since the last reset.
    bool lost() const { return m_lost; }
    // A new line: nothing lost, nothing owed.
    void reset() {
        m_lost = false;
        m_owed = 0;
        m_replyDeadlineNs = 0;
    }

private:
    void drop(int fd);
    // Reads into buf until `want` bytes have come, the deadline has passed or the line failed.
    int gather(int fd, unsigned char* buf, int maxLen, int want, long long deadlineNs,
               bool* failed);
    void noteFailure(int error);

    int m_bytes = 0;                 // a whole reply, or 0 when reads do not wait
    int m_timeoutMs = kUsbTimeoutMs; // from the request to the reply's last byte
    bool m_lost = false;             // the line hung up (EIO, ENODEV, ENXIO, POLLHUP)
    int m_owed = 0;                  // bytes of the last reply that missed its deadline
    long long m_replyDeadlineNs = 0; // the last request's reply is due by then; 0 once read
};

#endif
