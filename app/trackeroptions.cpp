#include "trackeroptions.h"

#include "scene/cuadricoptero.h"
#include "tracker/serialreply.h"
#include "tracker/trackerprotocol.h"

#include <QFileInfo>
#include <QStringList>

namespace {

const char kUsb[] = "usb";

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

} // namespace

QString trackerOptionHelp() {
    return "Where the tracker is plugged in: usb (the default) or the path of its serial device, "
           "such as /dev/ttyUSB0, /dev/ttyS0 or a /dev/serial/by-id/ link. Serial devices belong "
           "to the dialout group.";
}

QString baudOptionHelp() {
    const double timer = 1000.0 / Cuadricoptero::kTickMs;
    QStringList slow, keepUp;
    for (int baud : kSerialSpeeds) {
        const double ticks = timingAt(baud).ticksPerSecond;
        if (ticks < timer)
            slow << QString::asprintf("%d allows %.1f", baud, ticks);
        else
            keepUp << QString::number(baud);
    }
    return QString("The serial line's speed in baud: %1 (the default is %2). A poll sends one "
                   "byte and gets a %3-byte record back, so a slow line allows fewer ticks a "
                   "second than the view's %4: %5; %6 keep up.")
        .arg(speedList())
        .arg(kDefaultSerialSpeed)
        .arg(trackerprotocol::kRecordSize)
        .arg(timer, 0, 'f', 1)
        .arg(slow.join(", "), keepUp.join(" and "));
}

bool parseTrackerSeat(const QString& device, bool baudGiven, const QString& baud, TrackerSeat* seat,
                      QString* error) {
    if (device.isEmpty()) {
        *error = "--tracker needs 'usb' or the path of a serial device.";
        return false;
    }
    if (device == kUsb) {
        if (baudGiven) {
            *error = "--baud is the speed of a serial line; name its device with --tracker "
                     "DEVICE.";
            return false;
        }
        *seat = TrackerSeat();
        return true;
    }
    bool number = false;
    const int speed = baud.toInt(&number);
    bool known = false;
    for (int s : kSerialSpeeds)
        known = known || (number && s == speed);
    if (!known) {
        *error =
            QString("unknown speed '%1' for --baud; the speeds are %2.").arg(baud, speedList());
        return false;
    }
    // A dangling link (an adapter unplugged) is as missing as no file at all.
    if (!QFileInfo::exists(device)) {
        *error = QString("no serial device '%1' (is the tracker plugged in?).").arg(device);
        return false;
    }
    seat->serialPath = device.toLocal8Bit().toStdString();
    seat->baud = speed;
    return true;
}
