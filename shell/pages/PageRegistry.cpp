#include "shell/pages/PageRegistry.h"

#include <QStackedLayout>

#include "shell/pages/PlaceholderPage.h"
#include "shell/ui/ShellUi.h"

namespace marlox {
namespace {

/// Puts a page into the host: one on top of the other, the latest shown.
void Embed(QWidget& host, QWidget& page)
{
    auto* layout = host.layout();
    if (!layout) {
        auto* stack = new QStackedLayout(&host);
        stack->setContentsMargins(0, 0, 0, 0);
        layout = stack;
    }
    page.setParent(&host);
    layout->addWidget(&page);
    if (auto* stack = qobject_cast<QStackedLayout*>(layout))
        stack->setCurrentWidget(&page);
    page.show();
    page.raise();
}

}  // namespace

void PageRegistry::RegisterPage(const QString& name, PageFactory factory)
{
    pages_.insert(name, std::move(factory));
}

void PageRegistry::RegisterDialog(const QString& name, DialogFactory factory)
{
    dialogs_.insert(name, std::move(factory));
}

QWidget* PageRegistry::OpenPage(const QString& name)
{
    QWidget* host = host_.data();
    if (!host)
        return nullptr;
    // A page in the middle of a run stays: freeing it would cut the run off.
    if (QWidget* busy = open_.value(name).data();
        busy && busy->property(kPageBusyProperty).toBool()) {
        busy->raise();
        return busy;
    }
    // The earlier instance goes first: forget it, then free it.
    if (QPointer<QWidget> old = open_.take(name))
        delete old.data();
    const auto factory = pages_.value(name);
    std::unique_ptr<QWidget> page = factory ? factory() : std::make_unique<PlaceholderPage>(name);
    if (!page)
        return nullptr;
    QWidget* shown = page.release();  // the host owns it from here
    Embed(*host, *shown);
    open_.insert(name, shown);
    return shown;
}

QWidget* PageRegistry::Page(const QString& name) const
{
    return open_.value(name).data();
}

void PageRegistry::CloseAll()
{
    const auto open = std::exchange(open_, {});
    for (const QPointer<QWidget>& page : open)
        delete page.data();
}

int PageRegistry::ShowModal(const QString& name, const std::function<void(QDialog&)>& prepare)
{
    const auto factory = dialogs_.value(name);
    std::unique_ptr<QDialog> dialog =
        factory ? factory() : std::make_unique<PlaceholderDialog>(name);
    if (!dialog)
        return QDialog::Rejected;
    if (prepare)
        prepare(*dialog);
    const QPointer<QDialog> alive = dialog.get();
    const int result = CurrentShellUi()->ExecDialog(*dialog);
    if (!alive)
        (void)dialog.release();  // it freed itself on close
    return result;
}

}  // namespace marlox
