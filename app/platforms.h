// platforms.h - the Qt platform plugins this program can use, found before any is loaded, so
// that an unknown name is answered with a line instead of Qt's abort.
#ifndef QUADSCENE_PLATFORMS_H
#define QUADSCENE_PLATFORMS_H

#include <QString>
#include <QStringList>

// The keys of the platform plugins in Qt's plugin folders (QT_PLUGIN_PATH, the installed
// plugins, QT_QPA_PLATFORM_PLUGIN_PATH and `pluginPath`), sorted, each once.
QStringList availablePlatforms(const QString& pluginPath = QString());

// Whether `platform` (a name, with or without ":options") is one of `available`; if not, says
// so in *why, naming the ones there are.
bool knownPlatform(const QString& platform, const QStringList& available, QString* why);

#endif
