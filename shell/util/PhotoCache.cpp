/*
 * Maps a person number to a JPEG path in the "photo" folder under the data path, then reads or
 * replaces that file. Numbers that could name anything outside that folder are refused.
 */
#include "shell/util/PhotoCache.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace marlox {

QString PhotoCacheFile(const QString& appPath, const std::string& empNo)
{
    const QString name = QString::fromStdString(empNo);
    // Refusing ".", "..", separators and NUL keeps the name a single entry inside photo/; for
    // example "../x" yields an empty path.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return {};
    return appPath + QStringLiteral("photo/") + name + QStringLiteral(".jpg");
}

QImage CachedPhoto(const QString& appPath, const std::string& empNo)
{
    QImage photo;
    if (const QString file = PhotoCacheFile(appPath, empNo); !file.isEmpty() && QFile::exists(file))
        photo.load(file);
    return photo;
}

bool UpdatePhotoCache(const QString& appPath, const std::string& empNo, const QByteArray& jpeg)
{
    const QString file = PhotoCacheFile(appPath, empNo);
    if (file.isEmpty())
        return false;
    if (jpeg.isEmpty())
        return !QFile::exists(file) || QFile::remove(file);
    if (!QDir().mkpath(appPath + QStringLiteral("photo")))
        return false;
    // Written whole or not at all: a reader never meets half a photo.
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(jpeg) == jpeg.size() && out.commit();
}

}  // namespace marlox
