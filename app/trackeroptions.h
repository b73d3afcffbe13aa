// trackeroptions.h - the command line's --tracker and --baud, and the settings file's tracker and
// baud keys: where the tracker is plugged in, checked before any window opens.
#ifndef QUADSCENE_TRACKEROPTIONS_H
#define QUADSCENE_TRACKEROPTIONS_H

#include "stereosettings.h"
#include "tracker/trackerseat.h"

#include <QString>

// The options' help texts; the speeds' line gives what each speed allows.
QString trackerOptionHelp();
QString baudOptionHelp();

// From the options' values (and whether each was given): the seat, or why not in *error. The
// device is taken byte for byte: a path need not be text in the locale's encoding.
bool parseTrackerSeat(const QByteArray& device, bool baudGiven, const QString& baud,
                      TrackerSeat* seat, QString* error);

// The seat the settings file at `path` gives, checked as the options are. A bad value is one line
// in *complaints naming the file and the key, and the default is used; a speed counts only for a
// serial device.
TrackerSeat trackerSeatFromSettings(const QString& path, const TrackerKeys& keys,
                                    QStringList* complaints);

#endif
