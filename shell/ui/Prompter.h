#pragma once
// Sound and speech prompts of the sign-in windows. Both only start the prompt and return; without
// an audio device or a speech engine they do nothing, quietly.
#include <QString>

#include <memory>

class QSoundEffect;
class QTextToSpeech;

namespace marlox {

class Prompter {
public:
    virtual ~Prompter() = default;
    /// Plays a sound file; a relative name is taken from the program folder.
    virtual void PlaySound(const QString& fileName) = 0;
    /// Speaks a text with the default voice.
    virtual void Speak(const QString& text) = 0;
};

/// QSoundEffect and QTextToSpeech (the in-process "flite" engine when present, so no speech
/// daemon is started). A new prompt of a kind replaces the one still playing.
class QtPrompter : public Prompter {
public:
    /// `programFolder`: where relative sound file names are looked up.
    explicit QtPrompter(QString programFolder);
    ~QtPrompter() override;

    void PlaySound(const QString& fileName) override;
    void Speak(const QString& text) override;

private:
    QString folder_;
    std::unique_ptr<QSoundEffect> sound_;    ///< The sound playing or last played.
    std::unique_ptr<QTextToSpeech> speech_;  ///< Made on the first Speak.
    bool speechFailed_ = false;              ///< No engine could be made; Speak does nothing.
};

}  // namespace marlox
