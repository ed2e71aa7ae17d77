#pragma once
// The photo cache: the folder "photo" in the program's data folder (ProgramDataPath) holds one
// JPEG file per person, named by the person number followed by ".jpg". The person editor keeps
// it in step with the stored photo, the person list's photo export fills it, and the sign-in
// points and badge printing read a person's photo from it.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <string>

namespace marlox {

/// The cache file of `empNo` under the data folder `appPath` (with its trailing separator);
/// empty when the number cannot name a file of its own there (empty, "." or "..", a separator
/// or a NUL in it).
QString PhotoCacheFile(const QString& appPath, const std::string& empNo);

/// The cached photo of `empNo`; a null image when there is none.
QImage CachedPhoto(const QString& appPath, const std::string& empNo);

/// Makes the cache hold `jpeg` as the photo of `empNo`, replacing what it held; an empty
/// `jpeg` removes the person's file. False when the file could not be written or removed.
bool UpdatePhotoCache(const QString& appPath, const std::string& empNo, const QByteArray& jpeg);

}  // namespace marlox
