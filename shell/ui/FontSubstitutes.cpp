#include "shell/ui/FontSubstitutes.h"

#include <QFont>

#include <mutex>

namespace marlox {

namespace {

struct TFontKind {
    const char* target;                        ///< the free family drawn in its place
    std::initializer_list<const char*> names;  ///< Windows names, Chinese and English
    bool cjk;                                  ///< also falls back to the Extension B fonts
};

const TFontKind kKinds[] = {
    // Song / Ming (serif) faces.
    {"AR PL UMing CN",
     {"宋体",        "SimSun", "新宋体",   "NSimSun",     "宋体-18030",
      "SimSun-ExtB", "仿宋",   "FangSong", "仿宋_GB2312", "FangSong_GB2312",
      "华文宋体",    "STSong", "华文中宋", "STZhongsong", "华文仿宋",
      "STFangsong",  "细明体", "MingLiU",  "新细明体",    "PMingLiU"},
     true},
    // Hei (sans) faces.
    {"WenQuanYi Zen Hei", {"黑体", "SimHei", "华文黑体", "STHeiti", "华文细黑", "STXihei"}, true},
    // Kai (brush) faces.
    {"AR PL UKai CN",
     {"楷体", "KaiTi", "楷体_GB2312", "KaiTi_GB2312", "华文楷体", "STKaiti", "标楷体", "DFKai-SB"},
     true},
    // YaHei and other modern UI sans faces.
    {"WenQuanYi Micro Hei",
     {"微软雅黑", "Microsoft YaHei", "Microsoft YaHei UI", "等线", "DengXian", "微软正黑体",
      "Microsoft JhengHei"},
     true},
    // Latin faces with metric-compatible free twins.
    {"Liberation Sans", {"Arial", "Helvetica", "Arial Unicode MS"}, false},
    {"Liberation Serif", {"Times New Roman", "Times"}, false},
    {"Liberation Mono", {"Courier New", "Courier"}, false},
};

}  // namespace

QStringList ExtensionBFallbacks()
{
    return {QStringLiteral("HanaMinB"), QStringLiteral("HanaMinA")};
}

QStringList FontSubstitutesFor(const QString& windowsName)
{
    for (const TFontKind& kind : kKinds)
        for (const char* name : kind.names)
            if (windowsName.compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0) {
                QStringList families{QString::fromUtf8(kind.target)};
                if (kind.cjk)
                    families += ExtensionBFallbacks();
                return families;
            }
    return {};
}

void InstallFontSubstitutes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const TFontKind& kind : kKinds)
            for (const char* name : kind.names) {
                const QString family = QString::fromUtf8(name);
                QFont::insertSubstitutions(family, FontSubstitutesFor(family));
            }
    });
}

}  // namespace marlox
