// trackerlink.h - TrackerLink: the byte link to the motion tracker over USB or RS-232.
#ifndef QUADSCENE_TRACKERLINK_H
#define QUADSCENE_TRACKERLINK_H

#include "serialreply.h"

#include <pthread.h>
#include <termios.h>

struct libusb_device_handle;
struct libusb_transfer;

class TrackerLink {
public:
    TrackerLink();
    ~TrackerLink();

    TrackerLink(const TrackerLink&) = delete;
    TrackerLink& operator=(const TrackerLink&) = delete;

    int UsbConnect(int Vid, int Pid, int writeEp, int readEp);
    int Rs232Connect(const char* port, int baud);
    int WriteTrkData(const void* data, int len);
    int ReadTrkData(void* buf, int maxLen);
    int GetCnxType() const;
    void CloseTrk();
    // After a failed UsbConnect: whether a device with the ids is there, but this user may not
    // open it (no udev rule granting access yet).
    bool UsbAccessDenied() const;
    // After a failed Rs232Connect: the port is there, but this user may not open it.
    bool Rs232AccessDenied() const;
    // Serial requests drop what waits on the line, and reads wait for a whole reply of
    // `bytes` (see serialreply.h); 0 bytes gives back reads that return at once.
    void Rs232WaitForReplies(int bytes, int timeoutMs);

private:
    // Closes and reopens the USB device as it leaves the bus and comes back.
    friend class TrackerWatch;

    int WriteUsbData(const void* data, int len);
    int WriteRs232Data(const void* data, int len);
    int ReadUsbData(void* buf, int maxlen);
    // One transfer that returns by the deadline (CLOCK_MONOTONIC, in microseconds) and a short
    // grace, whatever the device does; see trackerlink_usb.cpp.
    int UsbTransfer(libusb_transfer* transfer, unsigned char endpoint, unsigned char type,
                    unsigned char* bytes, int len, long long deadlineUs);
    bool AllocUsbTransfers();
    void FreeUsbTransfers();
    void AbandonUsbDevice();
    int ReadRs232Data(void* buf, int maxLen);
    // Notes why a serial connect failed; true when that differs from the last failure, so that
    // a connect tried again and again says why once.
    bool NewRs232Failure(int kind, int error);

    libusb_device_handle* m_handle; // open USB device, or null
    libusb_transfer* m_outTransfer; // allocated at open: every OUT transfer
    libusb_transfer* m_inTransfer;  // allocated at open: every IN transfer
    bool m_usbGone;              // the open device has left, or was given up: the watch closes it
    long long m_replyDeadlineUs; // the last request's deadline, until a read has used it; or 0
    int m_cnxType;               // -1 none, 0 USB, 1 RS-232
    int m_usbWriteEp;            // OUT endpoint address (low 8 bits used)
    int m_usbReadEp;             // bulk IN endpoint address (low 8 bits used)
    int m_usbVid;                // vendor id given to UsbConnect
    int m_usbPid;                // product id given to UsbConnect
    int m_bCloseUsbLibrary;      // 1 while this object holds the USB library initialised
    int m_contUsb;               // continuous mode: reads use interrupt endpoint 0x84
    int m_isContDev;             // product id 2: C/c commands switch continuous mode
    int m_lastCont;              // a 'c' was sent: the first empty interrupt read ends it
    int m_rs232Port;             // serial port descriptor, or -1
    struct termios m_initialAtt; // serial attributes found at connect time
    pthread_mutex_t m_mutex;     // held by each WriteTrkData and ReadTrkData call
    bool m_usbAccessDenied;      // the last UsbConnect found the device but was refused it
    int m_rs232OpenError;        // errno of the last failed serial open, or 0
    int m_rs232FailureKind;      // why the last serial connect failed; 0 after one that worked
    int m_rs232FailureError;     // and its errno
    SerialReply m_rs232Reply;    // how serial requests wait for their replies
};

#endif
