#pragma once
// One read of an identity card on demand (the person editor's and the person list's buttons), as
// opposed to the desk's polling reader: find the reader, open its port, read one card, close.

#include <QString>

#include <string>

namespace marlox {

/// Outcome of one read.
enum class TCardReadStatus {
    Read,        ///< a card was read
    NoReader,    ///< no library or no reader found
    OpenFailed,  ///< the reader's port did not open
    ReadFailed,  ///< no card could be read (or its text was not valid GBK)
};

/// The fields of a card, UTF-8 and trimmed.
struct TCardFields {
    std::string Name, Sex, Born, IdNo, Address, PhotoFileName;
};

/// Which call sequence: the editor's sets the sex, nation and photo types before the read; the
/// list's only asks for the photo path.
enum class TCardReadKind {
    Editor,
    List,
};

/// Reads one card with the reader library `libraryFile`; the port is closed again whatever
/// happened after it was found. `beep` runs once the reader is found (the editor beeps).
TCardReadStatus ReadCardOnce(const QString& libraryFile, TCardReadKind kind, TCardFields& card,
                             bool beep);

}  // namespace marlox
