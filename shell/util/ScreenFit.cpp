#include "shell/util/ScreenFit.h"

#include <QLayout>
#include <QScreen>

namespace marlox {

void FitIntoScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    if (QLayout* layout = window.layout())
        layout->activate();
    const QRect free = screen->availableGeometry();
    const QSize room(free.width() - kWindowFrameRoom / 2, free.height() - kWindowFrameRoom);
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    const QSize fitted = window.size().boundedTo(room).expandedTo(least);
    if (fitted != window.size())
        window.resize(fitted);
}

}  // namespace marlox
