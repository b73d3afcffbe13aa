#include "stereosettings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace {

QString number(double v) {
    return QString::number(v, 'g', 10);
}

} // namespace

QString stereoSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/quadscene/quadscene.ini";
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

void readStereoSettings(const QString& path, StereoSettings* settings, QStringList* complaints) {
    const QFileInfo info(path);
    if (!info.exists())
        return;
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError || info.isDir() || !info.isReadable()) {
        *complaints << QString("cannot read the settings file %1; using the defaults").arg(path);
        return;
    }
    const auto bad = [&](const QString& key, const QString& text, const QString& want,
                         const QString& initial) {
        *complaints << QString("%1: %2=%3 is not %4; using %5").arg(path, key, text, want, initial);
    };
    for (const QString& key : file.allKeys()) {
        // A value with a comma comes back as a list; keep the text as written.
        const QVariant raw = file.value(key);
        const QString text =
            raw.type() == QVariant::StringList ? raw.toStringList().join(',') : raw.toString();
        if (key == "stereo-mode") {
            if (!parseStereoMode(text, &settings->mode))
                bad(key, text, "a stereo mode", kStereoModeNames[0]);
        } else if (key == "swap-eyes") {
            if (text == "true" || text == "false")
                settings->swapEyes = text == "true";
            else
                bad(key, text, "true or false", "false");
        } else if (key == "eye-separation") {
            if (!parseDepth(text, kEyeSeparation, &settings->eyeSeparation))
                bad(key, text, "a number from " + depthRangeText(kEyeSeparation),
                    number(kEyeSeparation.initial));
        } else if (key == "zero-parallax") {
            if (!parseDepth(text, kZeroParallax, &settings->zeroParallax))
                bad(key, text, "a number from " + depthRangeText(kZeroParallax),
                    number(kZeroParallax.initial));
        } else {
            *complaints << QString("%1: unknown key %2, ignored; the keys are stereo-mode, "
                                   "swap-eyes, eye-separation and zero-parallax")
                               .arg(path, key);
        }
    }
}
