#include "meetings/desk/MeetingBox.h"

#include <QKeyEvent>
#include <QListView>

#include <algorithm>
#include <memory>

namespace marlox {

namespace {

/// The meeting box's list: it moves with the arrow keys, not by the characters typed into it.
class TMeetingList : public QListView {
public:
    using QListView::QListView;

    void keyboardSearch(const QString& /*search*/) override {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (CarriesCharacter(*event)) {
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }
};

}  // namespace

bool CarriesCharacter(const QKeyEvent& event)
{
    const QString text = event.text();
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

TMeetingBox::TMeetingBox(QWidget* parent) : QComboBox(parent)
{
    // The box owns its list, as it owns the one it replaces.
    auto list = std::make_unique<TMeetingList>();
    setView(list.release());
}

void TMeetingBox::keyPressEvent(QKeyEvent* event)
{
    if (CarriesCharacter(*event)) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

}  // namespace marlox
