// The designer reading a template file written anywhere: any input is a document or an error,
// never a crash; a document's bands and objects can be listed, and what it writes reads back as
// a document that writes the same text again.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "meetings/designer/TemplateDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const auto document = marlox::TTemplateDocument::Parse(input, error);
    if (!document) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    (void)document->Bands();
    for (const marlox::TDesignObject& object : document->Objects())
        if (!document->Object(object.Path))
            std::abort();
    const QByteArray text = document->Text();
    const auto again = marlox::TTemplateDocument::Parse(text, error);
    if (!again || again->Text() != text)
        std::abort();
    return 0;
}
