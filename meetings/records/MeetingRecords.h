#pragma once
// The records of meetings and persons on the entity mechanism: the participants of a meeting,
// the fields of its registration form and the persons. The meeting itself (Tmeeting) is declared
// with the shell's tables.

#include "shell/entities/EntityTables.h"

namespace marlox {

// Persons invited to a meeting, one row per person and meeting. IsSign, IsOut, IsSend, isopen,
// isreview and IsWinning hold 1 for yes and 0 for no; number is the sign-in ordinal.
#define MARLOX_PARTICIPANTS_COLUMNS(X)                                                             \
    X(id, Integer, 0)                                                                              \
    X(meetingid, Integer, 0)                                                                       \
    X(empno, String, 32)                                                                           \
    X(depid, String, 8)                                                                            \
    X(issign, Integer, 0)                                                                          \
    X(signtime, DateTime, 0)                                                                       \
    X(operatorid, String, 20)                                                                      \
    X(number, Integer, 0)                                                                          \
    X(isout, Integer, 0)                                                                           \
    X(outtime, DateTime, 0)                                                                        \
    X(issend, Integer, 0)                                                                          \
    X(isopen, Integer, 0)                                                                          \
    X(isreview, Integer, 0)                                                                        \
    X(seatno, String, 50)                                                                          \
    X(deskid, Integer, 0)                                                                          \
    X(iswinning, Integer, 0)
MARLOX_ENTITY_WITH_LIST(Tparticipants, "Participants", MARLOX_PARTICIPANTS_COLUMNS)

// Fields of a meeting's online registration form; fieldtype 0 text, 1 date, 2 select, 3 single
// choice, 4 multiple choice, 5 line, 6 text paragraph; fieldcontent holds options split by "|".
#define MARLOX_FORMSET_COLUMNS(X)                                                                  \
    X(id, Integer, 0)                                                                              \
    X(meetingid, Integer, 0)                                                                       \
    X(fieldname, String, 32)                                                                       \
    X(placeholdertext, String, 100)                                                                \
    X(fieldtype, Integer, 0)                                                                       \
    X(fieldcontent, String, 1000)                                                                  \
    X(orderno, Integer, 0)                                                                         \
    X(isrequired, Integer, 0)
MARLOX_ENTITY_WITH_LIST(Tformset, "FormSet", MARLOX_FORMSET_COLUMNS)

// Persons. The photo and the QR picture (JPEG blobs) travel as record parcels of their own
// (stream goods "photo", "QrCodeImg"), so the record carries the text and number columns only;
// user-defined "C_..." columns come and go with the custom fields and are not part of it.
#define MARLOX_EMPLOYEE_COLUMNS(X)                                                                 \
    X(id, Integer, 0)                                                                              \
    X(employeeid, Integer, 0)                                                                      \
    X(empno, String, 32)                                                                           \
    X(name, String, 50)                                                                            \
    X(mobile, String, 32)                                                                          \
    X(weixinid, String, 64)                                                                        \
    X(job, String, 100)                                                                            \
    X(company, String, 100)                                                                        \
    X(mailbox, String, 100)                                                                        \
    X(remark, String, 500)                                                                         \
    X(groupno, String, 50)                                                                         \
    X(idno, String, 32)                                                                            \
    X(invitepeople, String, 50)                                                                    \
    X(address, String, 200)                                                                        \
    X(sex, String, 8)                                                                              \
    X(birthday, String, 32)                                                                        \
    X(c1, String, 100)                                                                             \
    X(c2, String, 100)                                                                             \
    X(c3, String, 100)                                                                             \
    X(c4, String, 100)                                                                             \
    X(depid, String, 8)                                                                            \
    X(depname, String, 32)                                                                         \
    X(departid, String, 20)                                                                        \
    X(cardno, String, 50)                                                                          \
    X(createtime, DateTime, 0)                                                                     \
    X(isprint, Integer, 0)                                                                         \
    X(randomqrcode, String, 64)
MARLOX_ENTITY_WITH_LIST(Temployee, "Employee", MARLOX_EMPLOYEE_COLUMNS)

}  // namespace marlox
