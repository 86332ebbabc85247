#include "web/work_folder.h"

#include <QDebug>
#include <QDir>

#include "core/startup_helpers.h"
#include "kits/platform/private_folder.h"

namespace {

const char kWorkFolderName[] = "korvana_tmp";

}  // namespace

QString WorkFolder::path() {
    // The runtime folder may be missing (cron, a plain ssh session) or still be another user's
    // after "su"; then the cache folder, which is always this user's, takes the work folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) &&
        PrivateFolder::isPrivate(QDir::cleanPath(runtime))) {
        return QDir::cleanPath(runtime) + QLatin1Char('/') + QLatin1String(kWorkFolderName);
    }
    return userCacheFolder() + QLatin1Char('/') + QLatin1String(kWorkFolderName);
}

QString WorkFolder::prepare() {
    const QString folder = path();
    QString error;
    if (!PrivateFolder::prepare(folder, &error)) {
        qWarning().noquote() << "work folder not used:" << error;
        return QString();
    }
    return folder;
}
