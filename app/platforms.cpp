#include "platforms.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>

namespace {

// From the folder that holds the platform plugins themselves.
void addKeys(const QString& folder, QStringList* keys) {
    const QDir platforms(folder);
    for (const QString& file : platforms.entryList({"*.so"}, QDir::Files)) {
        // Reads the plugin's metadata without loading it.
        const QJsonObject meta =
            QPluginLoader(platforms.filePath(file)).metaData().value("MetaData").toObject();
        for (const QJsonValue& key : meta.value("Keys").toArray())
            if (!key.toString().isEmpty())
                *keys << key.toString().toLower();
    }
}

void addFolders(const QByteArray& variable, QStringList* folders) {
    const QString value = QString::fromLocal8Bit(qgetenv(variable.constData()));
    for (const QString& folder : value.split(':', Qt::SkipEmptyParts))
        *folders << folder;
}

} // namespace

QStringList availablePlatforms(const QString& pluginPath) {
    QStringList folders;
    addFolders("QT_PLUGIN_PATH", &folders);
    folders << QLibraryInfo::location(QLibraryInfo::PluginsPath);
    QStringList keys;
    for (const QString& folder : folders)
        addKeys(folder + "/platforms", &keys);
    // These name the platforms folder itself.
    QStringList platformFolders;
    addFolders("QT_QPA_PLATFORM_PLUGIN_PATH", &platformFolders);
    if (!pluginPath.isEmpty())
        platformFolders << pluginPath;
    for (const QString& folder : platformFolders)
        addKeys(folder, &keys);
    keys.sort();
    keys.removeDuplicates();
    return keys;
}

bool knownPlatform(const QString& platform, const QStringList& available, QString* why) {
    const QString name = platform.section(':', 0, 0);
    if (!name.isEmpty() && available.contains(name.toLower()))
        return true;
    *why = QString("unknown platform '%1'; the platforms available are %2")
               .arg(name, available.isEmpty() ? QString("none") : available.join(", "));
    return false;
}
