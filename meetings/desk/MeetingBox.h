#pragma once
// The desk's meeting box: a drop-down chosen with the mouse or the arrow keys only. Typed
// characters, held down, with any modifier or into its open list, never choose an item.

#include <QComboBox>

class QKeyEvent;

namespace marlox {

class TMeetingBox : public QComboBox {
    Q_OBJECT
public:
    explicit TMeetingBox(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

/// Whether a key press carries a character (a letter, digit, blank or sign), whatever its
/// modifiers and whether it repeats.
bool CarriesCharacter(const QKeyEvent& event);

}  // namespace marlox
