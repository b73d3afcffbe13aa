// platforms.h - the Qt platform plugins this program can use, found before any is loaded, so
// that an unknown name, or one that cannot start here, is answered with a line instead of Qt's
// abort.
#ifndef QUADSCENE_PLATFORMS_H
#define QUADSCENE_PLATFORMS_H

#include <QString>
#include <QStringList>

// The keys of the platform plugins in Qt's plugin folders (QT_PLUGIN_PATH, the installed
// plugins, QT_QPA_PLATFORM_PLUGIN_PATH and `pluginPath`), sorted, each once.
QStringList availablePlatforms(const QString& pluginPath = QString());

// Whether `platform` (a name, with or without ":options", or a ';'-separated list of them that
// Qt tries in turn) names one of `available`; if not, says so in *why, naming the ones there are.
bool knownPlatform(const QString& platform, const QStringList& available, QString* why);

// The first name in such a list that is one of `available`, in lower case as Qt loads it, or
// an empty string.
QString firstAvailablePlatform(const QString& platforms, const QStringList& available);

// PlatformStart - from before the application object is made until the window is shown, Qt
// aborts on a platform plugin that is there but cannot start here (no framebuffer, no EGL
// surface). Meanwhile Qt's messages are held: a fatal one becomes one line and exit status 1;
// otherwise they are passed on unchanged when it ends.
class PlatformStart {
public:
    // `platform`: as named on the command line or in the environment, for the message.
    explicit PlatformStart(const QString& platform);
    ~PlatformStart() { end(); }
    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;

    // The window is up: Qt's messages go out as they come again.
    void end();
};

#endif
