#pragma once
// The record an identity-card reader library fills for one card: fixed arrays of 8-bit
// characters (GBK text, each closed by a zero byte unless it fills its array), following each
// other without gaps. Plain C++ without Qt: the simulated reader library includes it too.

#include <cstddef>

namespace marlox {

struct TIDCardData {
    char name[32];            ///< name
    char sex[6];              ///< sex, shown and stored as read
    char nation[20];          ///< nationality
    char born[18];            ///< date of birth
    char address[72];         ///< address
    char IDcardno[38];        ///< identity number
    char grantdept[32];       ///< issuing authority
    char UserLifeBegin[18];   ///< start of validity
    char UserLifeEnd[18];     ///< end of validity
    char reserved[38];        ///< reserved
    char PhotoFileName[255];  ///< full name of the photo file written for this card
};

static_assert(sizeof(TIDCardData) == 547);
static_assert(offsetof(TIDCardData, name) == 0);
static_assert(offsetof(TIDCardData, sex) == 32);
static_assert(offsetof(TIDCardData, nation) == 38);
static_assert(offsetof(TIDCardData, born) == 58);
static_assert(offsetof(TIDCardData, address) == 76);
static_assert(offsetof(TIDCardData, IDcardno) == 148);
static_assert(offsetof(TIDCardData, grantdept) == 186);
static_assert(offsetof(TIDCardData, UserLifeBegin) == 218);
static_assert(offsetof(TIDCardData, UserLifeEnd) == 236);
static_assert(offsetof(TIDCardData, reserved) == 254);
static_assert(offsetof(TIDCardData, PhotoFileName) == 292);

}  // namespace marlox
