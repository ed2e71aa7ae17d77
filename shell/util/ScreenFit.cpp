/*
 * Adjusts a top-level window to its screen's available area. FitIntoScreen shrinks the size, never
 * below the layout's minimum, and CentreOnScreen moves the window using its current frame
 * geometry.
 */
#include "shell/util/ScreenFit.h"

#include <algorithm>

#include <QLayout>
#include <QScreen>

namespace marlox {

void FitIntoScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    // Activating the layout first makes minimumSizeHint reflect the current contents.
    if (QLayout* layout = window.layout())
        layout->activate();
    const QRect free = screen->availableGeometry();
    // The width keeps half the frame room and the height all of it; for example, a 1920 x 1040
    // free area gives 1900 x 1000.
    const QSize room(free.width() - kWindowFrameRoom / 2, free.height() - kWindowFrameRoom);
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    const QSize fitted = window.size().boundedTo(room).expandedTo(least);
    if (fitted != window.size())
        window.resize(fitted);
}

void CentreOnScreen(QWidget& window)
{
    if (const QScreen* screen = window.screen()) {
        const QRect free = screen->availableGeometry();
        QRect frame = window.frameGeometry();
        frame.moveCenter(free.center());
        // A window wider or taller than the screen keeps its title bar and left edge in view.
        window.move(std::max(frame.left(), free.left()), std::max(frame.top(), free.top()));
    }
}

}  // namespace marlox
