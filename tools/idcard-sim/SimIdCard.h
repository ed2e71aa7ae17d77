#pragma once
// Control entry points of the simulated identity-card reader library (libsimidcard.so). Beside
// the reader entry points the program calls, the library exports these so that a test (or a
// tool) that loads the same library can place cards, make calls fail and read what was called.
// All return 0 unless said otherwise.

#include "meetings/idcard/IdCardData.h"

#define SIMIDCARD_API __attribute__((visibility("default")))

extern "C" {

/// Failures the simulated reader can be told to show.
enum {
    kSimFailFind = 1,   ///< Syn_FindUSBReader answers 0 (no reader)
    kSimFailOpen = 2,   ///< Syn_OpenPort answers 1
    kSimFailClose = 4,  ///< Syn_ClosePort answers -1
};

/// Back to the start: a reader on USB port 1001, no failures, no cards, no calls recorded.
SIMIDCARD_API int SimIdCard_Reset(void);
/// The port Syn_FindUSBReader answers (0: no reader).
SIMIDCARD_API int SimIdCard_SetPort(int port);
/// The failures to show from now on (an OR of kSimFail...; 0: none).
SIMIDCARD_API int SimIdCard_SetFailures(int flags);
/// Places a card on the reader: the next read hands out `card` once (its PhotoFileName is
/// replaced by the photo file written for the read, a copy of `photoSource` when that names a
/// file). -1 when `card` is null.
SIMIDCARD_API int SimIdCard_PlaceCard(const marlox::TIDCardData* card, const char* photoSource);
/// Copies the calls made so far, one line each ("Syn_OpenPort(1001)"), closed by a zero byte,
/// into `buffer` (at most `size` bytes); returns the length the whole text needs.
SIMIDCARD_API int SimIdCard_Calls(char* buffer, int size);
}
