/*
 * Finds platform names in plugin metadata, matches a requested platform against them, and holds
 * Qt's messages while the platform starts. The message handler is a plain function with no object
 * of its own, so PlatformStart keeps its state in file-level variables. Only one PlatformStart may
 * therefore be active at a time.
 */
#include "platforms.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMutex>
#include <QPluginLoader>
#include <QVector>

#include <cstdio>
#include <unistd.h>

namespace {

// From the folder that holds the platform plugins themselves.
void addKeys(const QString& folder, QStringList* keys) {
    const QDir platforms(folder);
    for (const QString& file : platforms.entryList({"*.so"}, QDir::Files)) {
        // Reads the plugin's metadata without loading it.
        const QJsonObject meta =
            QPluginLoader(platforms.filePath(file)).metaData().value("MetaData").toObject();
        // A file without plugin metadata yields empty objects and adds nothing; one plugin may add
        // several keys.
        for (const QJsonValue& key : meta.value("Keys").toArray())
            if (!key.toString().isEmpty())
                *keys << key.toString().toLower();
    }
}

void addFolders(const QByteArray& variable, QStringList* folders) {
    // Empty parts are dropped, so "/a::/b" gives two folders and an unset variable none. An empty
    // part would otherwise turn into "/platforms" at the root.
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

// With "foo;XCB:opt" and "xcb" available, "foo" is passed over and "xcb" returned. The names in
// `available` must be in lower case already, as addKeys makes them.
QString firstAvailablePlatform(const QString& platforms, const QStringList& available) {
    for (const QString& entry : platforms.split(';')) {
        const QString name = entry.section(':', 0, 0).toLower();
        if (!name.isEmpty() && available.contains(name))
            return name;
    }
    return QString();
}

bool knownPlatform(const QString& platform, const QStringList& available, QString* why) {
    if (!firstAvailablePlatform(platform, available).isEmpty())
        return true;
    const QString there = available.isEmpty() ? QString("none") : available.join(", ");
    // Both values go into one arg() call, so a "%2" inside the user's text is not taken for a
    // placeholder.
    if (!platform.contains(';')) {
        *why = QString("unknown platform '%1'; the platforms available are %2")
                   .arg(platform.section(':', 0, 0), there);
        return false;
    }
    QStringList names;
    for (const QString& entry : platform.split(';'))
        names << entry.section(':', 0, 0);
    *why = QString("no platform in '%1' is available; the platforms available are %2")
               .arg(names.join(';'), there);
    return false;
}

namespace {

// Owns copies of the strings, because a QMessageLogContext only points at its caller's.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

QMutex heldLock;
QVector<HeldMessage>* held = nullptr;
QtMessageHandler passOn = nullptr;
QString startingPlatform;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    QMutexLocker locker(&heldLock);
    if (type == QtFatalMsg) {
        // Qt would abort with a core dump; this is a platform that cannot start here instead.
        QString name = QGuiApplication::platformName();
        if (name.isEmpty())
            name = startingPlatform;
        const QString named = name.isEmpty() ? QString() : QString(" '%1'").arg(name);
        std::fflush(stdout);
        std::fprintf(stderr, "quadscene: the platform%s cannot start here: %s\n", qPrintable(named),
                     qPrintable(text.section('\n', 0, 0).trimmed()));
        std::fflush(stderr);
        // Leaves before Qt can abort on return from the handler. _exit flushes no stdio buffers,
        // hence the fflush calls above.
        _exit(1);
    }
    // A thread may have entered the handler and waited on the lock while end() ran; its message
    // then goes straight on.
    if (!held) {
        passOn(type, context, text);
        return;
    }
    held->append({type, context.file, context.function, context.category, context.line, text});
}

} // namespace

PlatformStart::PlatformStart(const QString& platform) {
    startingPlatform = platform;
    // Set before the handler is installed: a message arriving before passOn is assigned is held
    // and does not need it.
    held = new QVector<HeldMessage>;
    passOn = qInstallMessageHandler(holdMessage);
}

// Runs again from the destructor after an explicit call, and then finds `held` null and does
// nothing.
void PlatformStart::end() {
    if (!held)
        return;
    // The old handler comes back before the lock is taken. If passOn itself logged during the
    // replay, holdMessage would otherwise wait forever on the lock this thread holds.
    qInstallMessageHandler(passOn);
    QMutexLocker locker(&heldLock);
    for (const HeldMessage& m : *held) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        passOn(m.type, context, m.text);
    }
    delete held;
    held = nullptr;
}
