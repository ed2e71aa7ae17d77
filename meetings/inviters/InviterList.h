#pragma once
// The list of inviters offered for a person's inviter ("邀约人"): the names joined by "|" in key
// `goodsunit` of section `config` of the file "default.ini" of the program (FindProgramFile: the
// one in the program's data folder when it is there, else the program folder's). A missing key
// means "Marlox|软件"; an empty value means no names. Duplicates and empty names are kept.

#include <QString>
#include <QStringList>

namespace marlox {

inline constexpr const char* kInviterFile = "default.ini";
inline constexpr const char* kInviterSection = "config";
inline constexpr const char* kInviterKey = "goodsunit";
inline const QString kDefaultInviters = QStringLiteral("Marlox|软件");

/// The stored text of the list of the program in folder `appPath` (with its trailing separator);
/// the default when the file or the key is missing or the file cannot be read.
QString ReadInviterText(const QString& appPath);

/// The names of a stored text in their order, empty names included; none for an empty text.
QStringList InviterNames(const QString& stored);

/// The names the person editor offers, read from the program folder.
inline QStringList ReadInviters(const QString& appPath)
{
    return InviterNames(ReadInviterText(appPath));
}

}  // namespace marlox
