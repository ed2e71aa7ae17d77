#include "meetings/persons/PersonPages.h"

#include <memory>

#include "meetings/persons/TfrmAddEmp.h"
#include "shell/app/AppContext.h"

namespace marlox {

void RegisterPersonPages(AppContext& app, const TProgramSettings& settings)
{
    app.Pages().RegisterDialog(kAddEmpPage, [&app, &settings]() -> std::unique_ptr<QDialog> {
        return std::make_unique<TfrmAddEmp>(app, settings);
    });
}

}  // namespace marlox
