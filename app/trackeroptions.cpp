#include "trackeroptions.h"

#include "settingsfile.h"

#include "scene/cuadricoptero.h"
#include "tracker/serialreply.h"
#include "tracker/trackerprotocol.h"

#include <QStringList>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const char kUsb[] = "usb";
const char kNone[] = "none";

// "a, b, c or d"
QString oneOf(QStringList items) {
    const QString last = items.takeLast();
    return items.isEmpty() ? last : items.join(", ") + " or " + last;
}

QString speedList() {
    QStringList speeds;
    for (int baud : kSerialSpeeds)
        speeds << QString::number(baud);
    return oneOf(speeds);
}

SerialTiming timingAt(int baud) {
    return SerialReply::timing(baud, 1, trackerprotocol::kRecordSize, Cuadricoptero::kTickMs);
}

// The controlling terminal's device number, from /proc/self/stat; false without one.
bool controllingTerminal(dev_t* device) {
    FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f)
        return false;
    char line[1024];
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // The command's name, in parentheses, may hold spaces and parentheses of its own.
    const char* afterName = std::strrchr(line, ')');
    int tty = 0;
    if (!afterName || std::sscanf(afterName + 1, " %*c %*d %*d %*d %d", &tty) != 1 || tty == 0)
        return false;
    *device = makedev((unsigned(tty) >> 8) & 0xfff,
                      (unsigned(tty) & 0xff) | ((unsigned(tty) >> 12) & 0xfff00));
    return true;
}

// What of the program's own the device is, its terminal or a standard stream, or null: set up as
// a tracker's line, it would be raw, without echo and Ctrl-C, and written to.
const char* ownDevice(const struct stat& node) {
    if (!S_ISCHR(node.st_mode))
        return nullptr;
    dev_t terminal;
    if (node.st_rdev == makedev(5, 0) ||
        (controllingTerminal(&terminal) && node.st_rdev == terminal))
        return "this program's own terminal";
    const char* const streams[] = {"this program's standard input",
                                   "this program's standard output",
                                   "this program's standard error"};
    // Only a stream that is a terminal is at stake: /dev/null as standard input is no one's line.
    for (int fd = 0; fd < 3; ++fd) {
        struct stat stream;
        if (isatty(fd) && fstat(fd, &stream) == 0 && S_ISCHR(stream.st_mode) &&
            stream.st_rdev == node.st_rdev)
            return streams[fd];
    }
    return nullptr;
}

// A speed the link knows, as the option or the key gives it.
bool knownSpeed(const QString& text, int* speed) {
    bool number = false;
    const int value = text.toInt(&number);
    for (int s : kSerialSpeeds)
        if (number && s == value) {
            *speed = value;
            return true;
        }
    return false;
}

// Whether the device is there (a dangling link, an adapter unplugged, is as missing as no file
// at all); *own says when it is one of the program's own.
bool serialDevice(const QByteArray& device, const char** own) {
    struct stat node;
    if (stat(device.constData(), &node) != 0)
        return false;
    *own = ownDevice(node);
    return true;
}

} // namespace

QString trackerOptionHelp() {
    return "Where the tracker is plugged in: usb (the default) or the path of its serial device, "
           "such as /dev/ttyUSB0, /dev/ttyS0 or a /dev/serial/by-id/ link. Serial devices belong "
           "to the dialout group. none looks for no tracker, for keyboard-only use: nothing is "
           "printed about it.";
}

QString baudOptionHelp() {
    const double timer = 1000.0 / Cuadricoptero::kTickMs;
    QStringList slow, keepUp;
    int fastest = 0;
    for (int baud : kSerialSpeeds) {
        fastest = std::max(fastest, baud);
        const double ticks = timingAt(baud).ticksPerSecond;
        if (ticks < timer)
            slow << QString::asprintf("%d allows %.1f", baud, ticks);
        else
            keepUp << QString::number(baud);
    }
    // The line's bound is worked out; what a tick's own work leaves of it was measured
    // (bench/serial_tick_rate.sh).
    return QString("The serial line's speed in baud: %1 (the default is %2). A poll sends one "
                   "byte and gets a %3-byte record back, so a slow line allows fewer ticks a "
                   "second than the view's %4: %5; %6 allow all %4 on the line alone. A "
                   "tick's own work adds to the poll's time: measured, 57600 gave 52.6, and "
                   "only %7 keeps up.")
        .arg(speedList())
        .arg(kDefaultSerialSpeed)
        .arg(trackerprotocol::kRecordSize)
        .arg(timer, 0, 'f', 1)
        .arg(slow.join(", "), keepUp.join(" and "))
        .arg(fastest);
}

bool parseTrackerSeat(const QByteArray& device, bool baudGiven, const QString& baud,
                      TrackerSeat* seat, QString* error) {
    if (device.isEmpty()) {
        *error = "--tracker needs 'usb' or the path of a serial device.";
        return false;
    }
    if (device == kUsb || device == kNone) {
        if (baudGiven) {
            *error = "--baud is the speed of a serial line; name its device with --tracker "
                     "DEVICE.";
            return false;
        }
        *seat = TrackerSeat();
        seat->none = device == kNone;
        return true;
    }
    int speed = 0;
    if (!knownSpeed(baud, &speed)) {
        *error =
            QString("unknown speed '%1' for --baud; the speeds are %2.").arg(baud, speedList());
        return false;
    }
    const QString name = QString::fromLocal8Bit(device);
    const char* own = nullptr;
    if (!serialDevice(device, &own)) {
        *error = QString("no serial device '%1' (is the tracker plugged in?).").arg(name);
        return false;
    }
    if (own) {
        *error = QString("--tracker %1 is %2; name the tracker's serial device.").arg(name, own);
        return false;
    }
    seat->serialPath = device.toStdString();
    seat->baud = speed;
    return true;
}

TrackerSeat trackerSeatFromSettings(const QString& path, const TrackerKeys& keys,
                                    QStringList* complaints) {
    TrackerSeat seat;
    int speed = 0;
    if (keys.baudGiven && knownSpeed(QString::fromUtf8(keys.baud), &speed))
        seat.baud = speed;
    else if (keys.baudGiven)
        *complaints << QString("%1: baud=%2 is not %3; using %4")
                           .arg(path, printableText(keys.baud), speedList())
                           .arg(kDefaultSerialSpeed);
    if (!keys.trackerGiven || keys.tracker == kUsb)
        return seat;
    if (keys.tracker == kNone) {
        seat.none = true;
        return seat;
    }
    const char* own = nullptr;
    // A NUL would cut the path short of what the file says.
    if (keys.tracker.isEmpty() || keys.tracker.contains('\0') || !serialDevice(keys.tracker, &own))
        *complaints << QString("%1: tracker=%2 is not usb, none or the path of a serial device "
                               "that is there; using usb")
                           .arg(path, printableText(keys.tracker));
    else if (own)
        *complaints << QString("%1: tracker=%2 is %3, not the tracker's serial device; using usb")
                           .arg(path, printableText(keys.tracker), own);
    else
        seat.serialPath = keys.tracker.toStdString();
    return seat;
}
