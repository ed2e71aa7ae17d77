// The organisation profile's QR page file and run mode.
#include <gtest/gtest.h>

#include "shell/entities/Domain.h"

namespace marlox {
namespace {

TEST(Domain, AnEmptyQrPageFileTakesTheDefaultInMemoryOnly)
{
    Tdomain domain;
    domain.f_showerweimafile("  ");
    EXPECT_EQ(QrPageFile(domain), "showerweima.qua");
    EXPECT_TRUE(domain.showerweimafile_Updated());  // a later save writes it
    EXPECT_EQ(QrPageFile(domain, "showerweima2.qua"), "showerweima.qua");

    Tdomain mail;
    EXPECT_EQ(QrPageFile(mail, "showerweima2.qua"), "showerweima2.qua");

    Tdomain named;
    named.f_showerweimafile("mypage.qua");
    EXPECT_EQ(QrPageFile(named), "mypage.qua");
}

TEST(Domain, RunMode)
{
    Tdomain domain;
    EXPECT_FALSE(IsInternetMode(domain));
    domain.f_managemode("1");
    EXPECT_TRUE(IsInternetMode(domain));
    domain.f_managemode("0");
    EXPECT_FALSE(IsInternetMode(domain));
}

}  // namespace
}  // namespace marlox
