#pragma once
// The sounds and speech of a sign-in point (the desk and the kiosk): the outcome sounds, played
// only with PlaySound set, and the greeting of a person just signed in.

#include <string_view>

namespace marlox {

class Prompter;
struct TProgramSettings;

/// Plays an outcome sound (a file name such as "yjqd.wav") when the setting PlaySound is on.
void PlaySignSound(Prompter& prompter, const TProgramSettings& settings, const char* file);

/// Greets a person just signed in: with VoiceWay 0 the sound "qdcg.wav", else the voice
/// template spoken with "{Name}" and "{Mobile}" filled in.
void PlayVoince(Prompter& prompter, const TProgramSettings& settings, std::string_view name,
                std::string_view mobile);

}  // namespace marlox
