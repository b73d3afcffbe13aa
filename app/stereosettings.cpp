/*
 * Reads the stereo settings from a key=value file, checks them, and writes them back without
 * disturbing the file's other lines. One table of key names serves both ways: a line's index in it
 * says which setting it is, and the stereo keys share their indexes with kStereoKeys and the
 * StereoKey values. readKey and writeKey convert one value each, and the reader, the writer and
 * the messages all go through them. Reading never stops at a bad line but adds a complaint and
 * goes on, while writing builds the whole text in memory and hands it to SettingsFile::replace at
 * the end.
 */
#include "stereosettings.h"

#include "filteroptions.h"
#include "settingsfile.h"

#include <QDir>
#include <QLocale>

#include <cmath>
#include <iterator>

namespace {

// Complaints printed about one file at most, and a line saying how many more there were.
const int kMaxComplaints = 10;

// The stereo keys first, in the order of kStereoKeys.
const char* const kKeys[] = {
    "stereo", "stereo-mode", "swap-eyes",         "eye-separation", "zero-parallax",  "tracker",
    "baud",   kFilterKey,    "filter-min-cutoff", "filter-beta",    "filter-d-cutoff"};

// Which of kKeys a line sets; -1 for any other line.
int keyIndex(const SettingsFile::Line& line) {
    // A key under a named section is not one of ours even if its name matches. Lines in [General]
    // pass, since their section is empty.
    if (line.kind != SettingsFile::Line::Kind::Entry || !line.section.isEmpty())
        return -1;
    for (int k = 0; k < int(std::size(kKeys)); ++k)
        if (line.key == kKeys[k])
            return k;
    return -1;
}

// "a, b and c", for the unknown key's line.
QString keyList() {
    QStringList keys;
    for (const char* key : kKeys)
        keys << key;
    const QString last = keys.takeLast();
    return keys.join(", ") + " and " + last;
}

QString number(double v) {
    return QString::number(v, 'g', 10);
}

bool readFlag(const QString& text, bool* value) {
    if (text != "true" && text != "false")
        return false;
    *value = text == "true";
    return true;
}

const DepthRange& rangeOf(StereoKey key) {
    // Meant for the two depth keys only: any key but EyeSeparation gets the zero parallax range.
    return key == StereoKey::EyeSeparation ? kEyeSeparation : kZeroParallax;
}

// The settings file's top-level line that sets a stereo key; nullptr for any other line.
const char* stereoKeyOf(const SettingsFile::Line& line) {
    const int k = keyIndex(line);
    // The tracker, baud and filter keys come after the stereo ones in kKeys, so they give nullptr
    // here and keepStereoSettings copies their lines as they are.
    return k >= 0 && k < int(std::size(kStereoKeys)) ? kKeys[k] : nullptr;
}

} // namespace

const char* keyName(StereoKey key) {
    // Holds only while StereoKey's values, kStereoKeys and the start of kKeys are in the same
    // order; a new stereo key has to go into all three at the same place.
    return kKeys[int(key)];
}

QString keyWants(StereoKey key) {
    switch (key) {
    case StereoKey::Mode:
        return "a stereo mode";
    case StereoKey::Stereo:
    case StereoKey::SwapEyes:
        return "true or false";
    case StereoKey::EyeSeparation:
    case StereoKey::ZeroParallax:
        break;
    }
    return "a number from " + depthRangeText(rangeOf(key));
}

QString keyDefault(StereoKey key) {
    // Taken from a fresh StereoSettings, so messages follow the struct's initial values without a
    // second list to keep in step.
    return QString::fromUtf8(writeKey(key, StereoSettings()));
}

bool readKey(StereoKey key, const QString& text, StereoSettings* settings) {
    switch (key) {
    case StereoKey::Stereo:
        return readFlag(text, &settings->stereo);
    case StereoKey::Mode:
        return parseStereoMode(text, &settings->mode);
    case StereoKey::SwapEyes:
        return readFlag(text, &settings->swapEyes);
    case StereoKey::EyeSeparation:
        return parseDepth(text, kEyeSeparation, &settings->eyeSeparation);
    case StereoKey::ZeroParallax:
        return parseDepth(text, kZeroParallax, &settings->zeroParallax);
    }
    return false;
}

QByteArray writeKey(StereoKey key, const StereoSettings& settings) {
    switch (key) {
    case StereoKey::Stereo:
        return settings.stereo ? "true" : "false";
    case StereoKey::Mode:
        return kStereoModeNames[int(settings.mode)];
    case StereoKey::SwapEyes:
        return settings.swapEyes ? "true" : "false";
    // The fewest digits that read back as the same number.
    case StereoKey::EyeSeparation:
        return QByteArray::number(settings.eyeSeparation, 'g', QLocale::FloatingPointShortest);
    case StereoKey::ZeroParallax:
        return QByteArray::number(settings.zeroParallax, 'g', QLocale::FloatingPointShortest);
    }
    return QByteArray();
}

QString stereoSettingsPath() {
    // The XDG base directory rules: a relative XDG_CONFIG_HOME is ignored, as an unset one.
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or empty variable gives an empty string, which does not start with a slash either,
    // so this one test covers all three cases.
    const QString config = home.startsWith('/') ? home : QDir::homePath() + "/.config";
    return config + "/quadscene/quadscene.ini";
}

bool parseDepth(const QString& text, const DepthRange& range, double* value) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < range.min || v > range.max)
        return false;
    *value = v;
    return true;
}

QString depthRangeText(const DepthRange& range) {
    return number(range.min) + " to " + number(range.max);
}

// The complaints say that the default is used, but a bad value just leaves *settings alone, so it
// should hold the defaults on entry for that to be true.
void readStereoSettings(const QString& path, StereoSettings* settings, QStringList* complaints,
                        TrackerKeys* tracker, StylusFilterSettings* filter) {
    SettingsFile file;
    const SettingsFile::Status status = file.read(path);
    if (status == SettingsFile::Status::Missing)
        return;
    if (status == SettingsFile::Status::Unreadable) {
        *complaints << QString("cannot read the settings file %1; using the defaults").arg(path);
        return;
    }
    if (status == SettingsFile::Status::TooLarge) {
        *complaints << QString("the settings file %1 is over %2 KiB, too large to be one; using "
                               "the defaults")
                           .arg(path)
                           .arg(SettingsFile::kMaxBytes / 1024);
        return;
    }
    // A file of nothing but mistakes says the first few and how many more there were.
    int said = 0, more = 0;
    const auto complain = [&](const QString& complaint) {
        // With 13 mistakes, ten are listed and `more` ends at 3 for the closing line.
        if (said++ < kMaxComplaints)
            *complaints << complaint;
        else
            ++more;
    };
    const auto bad = [&](const QByteArray& key, const QByteArray& text, const QString& want,
                         const QString& initial) {
        complain(QString("%1: %2=%3 is not %4; using %5")
                     .arg(path, QString(key), printableText(text), want, initial));
    };
    // A key given twice counts where it is given last.
    std::size_t last[std::size(kKeys)] = {};
    // A first pass finds the line that counts for each key. A key that is absent keeps 0, which
    // does no harm because `last` is looked up only for keys found on some line.
    for (std::size_t i = 0; i < file.lines().size(); ++i)
        if (const int k = keyIndex(file.lines()[i]); k >= 0)
            last[k] = i;
    for (std::size_t i = 0; i < file.lines().size(); ++i) {
        const SettingsFile::Line& line = file.lines()[i];
        if (line.kind == SettingsFile::Line::Kind::Malformed) {
            complain(QString("%1: line %2, %3, is not key=value; ignored")
                         .arg(path)
                         .arg(line.number)
                         .arg(printableText(line.text.trimmed())));
            continue;
        }
        if (line.kind != SettingsFile::Line::Kind::Entry)
            continue;
        const int k = keyIndex(line);
        if (k < 0) {
            // Names the section too, so that stereo under [view] is reported as view/stereo and
            // not as a key that the list calls known.
            const QByteArray key =
                line.section.isEmpty() ? line.key : line.section + '/' + line.key;
            complain(QString("%1: unknown key %2, ignored; the keys are %3")
                         .arg(path, printableText(key), keyList()));
            continue;
        }
        // Earlier duplicates are dropped unchecked. After stereo=true, a later stereo=yes is
        // complained about and the earlier true is still not applied.
        if (last[k] != i)
            continue;
        const QByteArray& key = line.key;
        const QByteArray& raw = line.value;
        // Bytes that are not UTF-8 become U+FFFD, which no good value holds.
        const QString text = QString::fromUtf8(raw);
        if (k < int(std::size(kStereoKeys))) {
            const StereoKey stereoKey = kStereoKeys[k];
            if (!readKey(stereoKey, text, settings))
                bad(key, raw, keyWants(stereoKey), keyDefault(stereoKey));
        } else if (key == "tracker" && tracker) {
            // Kept as raw bytes, since a device path need not be UTF-8. The flag tells an empty
            // value from a key that is not there. When the caller passes no `tracker`, these keys
            // are passed over without a complaint.
            tracker->trackerGiven = true;
            tracker->tracker = raw;
        } else if (key == "baud" && tracker) {
            tracker->baudGiven = true;
            tracker->baud = raw;
        } else if (key == kFilterKey && filter) {
            if (!parseFilterKind(text, &filter->kind))
                bad(key, raw, filterKindList(), kStylusFilterNames[0]);
        } else if (filter) {
            for (const FilterNumber& n : kFilterNumbers)
                if (key == n.name && !parseFilterNumber(text, n, filter))
                    bad(key, raw, "a number " + filterRangeText(n), filterDefaultText(n));
        }
    }
    if (more > 0)
        *complaints << QString("%1: %2 more like these not shown").arg(path).arg(more);
}

bool keepStereoSettings(const QString& path, const StereoSettings& settings, QString* why) {
    SettingsFile file;
    // A missing file has no lines, so the result is just the stereo keys. One that exists but was
    // not read must stop here, as replacing it would lose its other lines.
    switch (file.read(path)) {
    case SettingsFile::Status::Read:
    case SettingsFile::Status::Missing:
        break;
    case SettingsFile::Status::Unreadable:
        *why = "it cannot be read, so what else it holds could not be kept";
        return false;
    case SettingsFile::Status::TooLarge:
        *why =
            QString("it is over %1 KiB, too large to be one").arg(SettingsFile::kMaxBytes / 1024);
        return false;
    }
    QByteArray contents;
    bool written[std::size(kStereoKeys)] = {};
    QByteArray section;
    for (const SettingsFile::Line& line : file.lines()) {
        // After the loop this is the section of the last line, the one that appended keys would
        // fall into.
        section = line.section;
        if (const char* key = stereoKeyOf(line)) {
            // Every line of a key given twice gets the value, so either one counts.
            const int k = keyIndex(line);
            contents += QByteArray(key) + '=' + writeKey(kStereoKeys[k], settings) + '\n';
            written[k] = true;
        } else {
            // The text comes without its line end, so each line gets "\n", whatever it had before.
            // This also ends an unfinished last line, which an appended key would otherwise run
            // into.
            contents += line.text + '\n';
        }
    }
    bool top = section.isEmpty();
    for (int k = 0; k < int(std::size(kStereoKeys)); ++k) {
        if (written[k])
            continue;
        // Keys after another section's header would be that section's.
        if (!top) {
            // Written once, before the first missing key. If the file ends inside [view] and lacks
            // two keys, it gains one [General] line and both keys under it, where keyIndex finds
            // them on the next read.
            contents += "[General]\n";
            top = true;
        }
        contents +=
            QByteArray(keyName(kStereoKeys[k])) + '=' + writeKey(kStereoKeys[k], settings) + '\n';
    }
    return SettingsFile::replace(path, contents, why);
}
