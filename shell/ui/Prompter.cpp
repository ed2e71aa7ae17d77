/*
 * Plays sound files and speaks text through Qt's multimedia and speech classes, starting each
 * prompt and leaving it to run. The speech engine is made lazily on the first Speak. Once making
 * it has failed, Speak stays silent for the object's lifetime.
 */
#include "shell/ui/Prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QTextToSpeech>
#include <QUrl>

namespace marlox {

QtPrompter::QtPrompter(QString programFolder) : folder_(std::move(programFolder)) {}

QtPrompter::~QtPrompter() = default;

void QtPrompter::PlaySound(const QString& fileName)
{
    const QString path =
        QFileInfo(fileName).isAbsolute() ? fileName : QDir(folder_).filePath(fileName);
    if (!QFileInfo::exists(path))
        return;
    // Replacing sound_ destroys the previous effect, so a new sound takes the place of one still
    // playing.
    sound_ = std::make_unique<QSoundEffect>();
    sound_->setSource(QUrl::fromLocalFile(path));
    sound_->play();
}

void QtPrompter::Speak(const QString& text)
{
    if (speechFailed_)
        return;
    if (!speech_) {
        const QStringList engines = QTextToSpeech::availableEngines();
        if (engines.isEmpty()) {
            speechFailed_ = true;
            return;
        }
        const QString engine =
            engines.contains(QStringLiteral("flite")) ? QStringLiteral("flite") : engines.first();
        speech_ = std::make_unique<QTextToSpeech>(engine);
        // An engine that fails to start is dropped and never retried.
        if (speech_->state() == QTextToSpeech::Error) {
            speech_.reset();
            speechFailed_ = true;
            return;
        }
    }
    speech_->say(text);
}

}  // namespace marlox
