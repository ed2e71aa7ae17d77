#pragma once
// A prompter for tests: records the sounds and texts asked for, plays nothing.
#include <QString>
#include <QStringList>

#include "shell/ui/Prompter.h"

namespace marlox::test {

class RecordingPrompter : public Prompter {
public:
    void PlaySound(const QString& fileName) override { sounds.append(fileName); }
    void Speak(const QString& text) override { spoken.append(text); }

    QStringList sounds;  ///< Sound file names, in order.
    QStringList spoken;  ///< Spoken texts, in order.
};

}  // namespace marlox::test
