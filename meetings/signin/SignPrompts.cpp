/*
 * Both functions speak through the prompter. The outcome sound depends on the sound setting, while
 * the greeting ignores that setting and picks by the voice setting.
 */
#include "meetings/signin/SignPrompts.h"

#include <string>

#include "link/core/VelStrUtils.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/Prompter.h"
#include "shell/util/QtText.h"

namespace marlox {

void PlaySignSound(Prompter& prompter, const TProgramSettings& settings, const char* file)
{
    if (settings.gPlaySound)
        prompter.PlaySound(QString::fromLatin1(file));
}

void PlayVoince(Prompter& prompter, const TProgramSettings& settings, std::string_view name,
                std::string_view mobile)
{
    // Any nonzero VoiceWay speaks the template.
    if (settings.gVoiceWay == 0) {
        prompter.PlaySound(QStringLiteral("qdcg.wav"));
        return;
    }
    std::string text = ReplacePlaceholder(settings.gVoiceTemplate, "{Name}", name);
    text = ReplacePlaceholder(text, "{Mobile}", mobile);
    prompter.Speak(ToQ(text));
}

}  // namespace marlox
