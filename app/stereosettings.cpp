#include "stereosettings.h"

#include "filteroptions.h"
#include "settingsfile.h"

#include <QDir>

#include <cmath>
#include <iterator>

namespace {

// Complaints printed about one file at most, and a line saying how many more there were.
const int kMaxComplaints = 10;

const char* const kKeys[] = {"stereo-mode", "swap-eyes",      "eye-separation", "zero-parallax",
                             "tracker",     "baud",           kFilterKey,       "filter-min-cutoff",
                             "filter-beta", "filter-d-cutoff"};

// Which of kKeys a line sets; -1 for any other line.
int keyIndex(const SettingsFile::Line& line) {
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

} // namespace

QString stereoSettingsPath() {
    // The XDG base directory rules: a relative XDG_CONFIG_HOME is ignored, as an unset one.
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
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
            const QByteArray key =
                line.section.isEmpty() ? line.key : line.section + '/' + line.key;
            complain(QString("%1: unknown key %2, ignored; the keys are %3")
                         .arg(path, printableText(key), keyList()));
            continue;
        }
        if (last[k] != i)
            continue;
        const QByteArray& key = line.key;
        const QByteArray& raw = line.value;
        // Bytes that are not UTF-8 become U+FFFD, which no good value holds.
        const QString text = QString::fromUtf8(raw);
        if (key == "stereo-mode") {
            if (!parseStereoMode(text, &settings->mode))
                bad(key, raw, "a stereo mode", kStereoModeNames[0]);
        } else if (key == "swap-eyes") {
            if (text == "true" || text == "false")
                settings->swapEyes = text == "true";
            else
                bad(key, raw, "true or false", "false");
        } else if (key == "eye-separation") {
            if (!parseDepth(text, kEyeSeparation, &settings->eyeSeparation))
                bad(key, raw, "a number from " + depthRangeText(kEyeSeparation),
                    number(kEyeSeparation.initial));
        } else if (key == "zero-parallax") {
            if (!parseDepth(text, kZeroParallax, &settings->zeroParallax))
                bad(key, raw, "a number from " + depthRangeText(kZeroParallax),
                    number(kZeroParallax.initial));
        } else if (key == "tracker" && tracker) {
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
