/*
 * Declares the entity classes of the program's tables, one column list per table, each passed to
 * the macros of Entity.h. The expansion gives each class a TableName, which the generated SELECT,
 * DELETE and accessor calls use. Each column also gets a value, a flag and its accessors.
 * Columns() returns the column descriptions in the order listed, and that order is used for
 * dataset field definitions, SELECT column lists and reading rows. Toperator, Tcustomfield,
 * Tmeeting and Tlottery also get a list class. Trole, Toperatorclass, Tdepartment and Tdomain are
 * read and written one row at a time.
 */
#pragma once
// The entity classes of the program's tables, each declared once by its columns (name, kind,
// text width) in column order. Column names are the lower-case SQL names; table names are
// spelled as the program's SQL and accessor calls write them.

#include "shell/entities/Entity.h"

namespace marlox {

// Operators: accounts of the application server (the server checks their passwords, so the
// table keeps none). `rights` is a copy of the role's rights string (Rights.h).
#define MARLOX_OPERATOR_COLUMNS(X)                                                                 \
    X(id, Integer, 0)                                                                              \
    X(operatorid, String, 20)                                                                      \
    X(operatorname, String, 20)                                                                    \
    X(roleid, String, 2)                                                                           \
    X(rolename, String, 20)                                                                        \
    X(departid, String, 2)                                                                         \
    X(departname, String, 32)                                                                      \
    X(rights, String, 100)                                                                         \
    X(depid, String, 20)                                                                           \
    X(expiredate, String, 50)                                                                      \
    X(guid, String, 32)                                                                            \
    X(logintime, String, 20)
// Expands to class Toperator, deriving from TEntity<Toperator>, and the alias ToperatorList for
// TEntityList<Toperator>. For example, X(rights, String, 100) gives ff_rights as a std::string,
// flag_rights starting false, f_rights() and rights_Updated(). In a client dataset it is an
// ftWideString field of size 100. X(id, Integer, 0) gives an std::int32_t field with ftInteger and
// no size. A column is written to the database only after its flag is set, either by f_x(v) or by
// reading a non-null field.
MARLOX_ENTITY_WITH_LIST(Toperator, "operator", MARLOX_OPERATOR_COLUMNS)

// Roles; "00" is the administrator, "00" to "04" are built in.
#define MARLOX_ROLE_COLUMNS(X)                                                                     \
    X(id, Integer, 0)                                                                              \
    X(roleid, String, 20)                                                                          \
    X(rolename, String, 20)                                                                        \
    X(rolenote, String, 50)                                                                        \
    X(rights, String, 50)
MARLOX_ENTITY(Trole, "role", MARLOX_ROLE_COLUMNS)

// Operator departments; "00" is the organisation itself.
#define MARLOX_OPERATORCLASS_COLUMNS(X)                                                            \
    X(id, Integer, 0)                                                                              \
    X(departid, String, 20)                                                                        \
    X(departname, String, 32)
MARLOX_ENTITY(Toperatorclass, "operatorclass", MARLOX_OPERATORCLASS_COLUMNS)

// Person categories.
#define MARLOX_DEPARTMENT_COLUMNS(X)                                                               \
    X(id, Integer, 0)                                                                              \
    X(depid, String, 8)                                                                            \
    X(depname, String, 32)                                                                         \
    X(isadd, Int64, 0)                                                                             \
    X(isshow, Int64, 0)                                                                            \
    X(isadd1, Int64, 0)                                                                            \
    X(isadd2, Int64, 0)                                                                            \
    X(isadd3, Int64, 0)                                                                            \
    X(isadd4, Int64, 0)                                                                            \
    X(parentid, Integer, 0)                                                                        \
    X(parentname, String, 16)
MARLOX_ENTITY(Tdepartment, "department", MARLOX_DEPARTMENT_COLUMNS)

// The organisation profile (the table's first row). The organisation code and the contact are
// as wide as the profile dialog lets them be typed.
#define MARLOX_DOMAIN_COLUMNS(X)                                                                   \
    X(id, Integer, 0)                                                                              \
    X(domaincode, String, 24)                                                                      \
    X(domainname, String, 48)                                                                      \
    X(areacode, String, 32)                                                                        \
    X(areaname, String, 50)                                                                        \
    X(address, String, 50)                                                                         \
    X(telephone, String, 32)                                                                       \
    X(contact, String, 48)                                                                         \
    X(currentyyyymm, String, 6)                                                                    \
    X(managemode, String, 4)                                                                       \
    X(smsno, String, 20)                                                                           \
    X(smspassword, String, 32)                                                                     \
    X(poweredby, String, 20)                                                                       \
    X(tempcode, String, 20)                                                                        \
    X(signname, String, 20)                                                                        \
    X(showerweimafile, String, 32)                                                                 \
    X(aliaccessid, String, 32)                                                                     \
    X(aliaccesskey, String, 32)                                                                    \
    X(alisendmailbox, String, 50)                                                                  \
    X(mailsendway, Integer, 0)                                                                     \
    X(postshowerweimafile, String, 32)                                                             \
    X(sendmailboxlabel, String, 20)
MARLOX_ENTITY(Tdomain, "domain", MARLOX_DOMAIN_COLUMNS)

// User-defined person fields; `field` names a "C_..." column of Employee.
#define MARLOX_CUSTOMFIELD_COLUMNS(X)                                                              \
    X(id, Integer, 0)                                                                              \
    X(fieldname, String, 20)                                                                       \
    X(field, String, 20)                                                                           \
    X(fieldtype, Integer, 0)                                                                       \
    X(info, String, 100)                                                                           \
    X(length, Integer, 0)
MARLOX_ENTITY_WITH_LIST(Tcustomfield, "customfield", MARLOX_CUSTOMFIELD_COLUMNS)

// Meetings. The Int64 columns isclose, issign, isshowroom, ismobilecode, ispostsavesms and
// isshowmeetingcontent are flags (1 yes, 0 no).
#define MARLOX_MEETING_COLUMNS(X)                                                                  \
    X(id, Integer, 0)                                                                              \
    X(title, String, 50)                                                                           \
    X(begintime, DateTime, 0)                                                                      \
    X(endtime, DateTime, 0)                                                                        \
    X(remark, String, 100)                                                                         \
    X(isclose, Int64, 0)                                                                           \
    X(issign, Int64, 0)                                                                            \
    X(meetingtime, String, 32)                                                                     \
    X(meetingadd, String, 32)                                                                      \
    X(bannerimg, String, 32)                                                                       \
    X(meetingdepid, String, 12)                                                                    \
    X(content, String, 500)                                                                        \
    X(bigbednum, Integer, 0)                                                                       \
    X(doublebednum, Integer, 0)                                                                    \
    X(luxurybigbednum, Integer, 0)                                                                 \
    X(luxurydoublebednum, Integer, 0)                                                              \
    X(isshowroom, Int64, 0)                                                                        \
    X(regendtime, DateTime, 0)                                                                     \
    X(ismobilecode, Int64, 0)                                                                      \
    X(isreviewsms, String, 200)                                                                    \
    X(tempcode, String, 32)                                                                        \
    X(ispostsavesms, Int64, 0)                                                                     \
    X(postendtime, String, 20)                                                                     \
    X(reviewsms, String, 200)                                                                      \
    X(smscontent, String, 200)                                                                     \
    X(postsavesms, String, 200)                                                                    \
    X(isshowmeetingcontent, Int64, 0)                                                              \
    X(reminderscreenshot, String, 50)                                                              \
    X(remindershow, String, 50)
MARLOX_ENTITY_WITH_LIST(Tmeeting, "meeting", MARLOX_MEETING_COLUMNS)

// Prizes; `winemp` holds the winners of the last draw, each name followed by ";".
#define MARLOX_LOTTERY_COLUMNS(X)                                                                  \
    X(id, Integer, 0)                                                                              \
    X(meetingid, Integer, 0)                                                                       \
    X(awardname, String, 20)                                                                       \
    X(num, Integer, 0)                                                                             \
    X(defaultemp, String, 200)                                                                     \
    X(winemp, String, 500)                                                                         \
    X(isfinish, Int64, 0)
MARLOX_ENTITY_WITH_LIST(Tlottery, "lottery", MARLOX_LOTTERY_COLUMNS)

}  // namespace marlox
