#pragma once
// Windows laid out for a large screen that open on a small one.
#include <QWidget>

namespace marlox {

/// Room a window manager takes around a window for its frame and title bar, in pixels.
inline constexpr int kWindowFrameRoom = 40;

/// Shrinks a window that is larger than the free area of its screen (less the frame's room) to
/// that area, never below what its layout needs; a window that fits keeps its size.
void FitIntoScreen(QWidget& window);

/// Moves a top-level window to the middle of its screen's free area, its top left corner inside it.
void CentreOnScreen(QWidget& window);

}  // namespace marlox
