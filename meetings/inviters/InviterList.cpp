#include "meetings/inviters/InviterList.h"

#include "link/core/IniFile.h"
#include "shell/app/AppContext.h"

namespace marlox {

QString ReadInviterText(const QString& appPath)
{
    IniFile ini;
    // The list window saves into the data folder when the program folder is read-only.
    if (!ini.Load(FindProgramFile(appPath, QString::fromLatin1(kInviterFile)).toStdString()))
        return kDefaultInviters;
    const auto value = ini.Value(kInviterSection, kInviterKey);
    return value ? QString::fromStdString(*value) : kDefaultInviters;
}

QStringList InviterNames(const QString& stored)
{
    if (stored.isEmpty())
        return {};
    return stored.split(QLatin1Char('|'));
}

}  // namespace marlox
