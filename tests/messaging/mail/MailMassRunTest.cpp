// The e-mail page's personal page addresses and template filling, and the run's handling of a
// route it does not know (every send fails, nothing is marked).
#include <gtest/gtest.h>

#include "messaging/mail/MailMassRun.h"
#include "services/accessor/DBAccessor.h"

namespace marlox {
namespace {

TMailListRow Row()
{
    TMailListRow row;
    row.EmpNo = " E001 ";
    row.Name = "张三";
    row.GroupNo = "A1";
    row.RandomQrcode = "r&q 1";
    row.c1 = "已缴费";
    row.Mailbox = "zs@example.com";
    return row;
}

TEST(MailPageAddress, FollowsTheRunModeAndKey)
{
    TMailPageAddressing a;
    a.HostedPageHost = "http://qr.test";
    a.WebHost = "web.test";
    a.WebPort = 80;
    a.DatabaseId = "db 1";
    a.PageFile = "showerweima2.qua";
    EXPECT_EQ(MailPageAddress(a, 7, TMailPageKey::EmpNo, Row()),
              "http://qr.test/showerweima.asq?cardid=E001");
    a.ManageMode = 1;
    EXPECT_EQ(MailPageAddress(a, 7, TMailPageKey::EmpNo, Row()),
              "http://web.test:80/qua/showerweima2.qua?data=db+1&mid=7&empno=E001");
    EXPECT_EQ(MailPageAddress(a, 7, TMailPageKey::RandomQr, Row()),
              "http://web.test:80/mobile/r.asq?d=db+1&m=7&r=r%26q+1");
    EXPECT_EQ(MailImageAddress(a, "E001"), "http://web.test:80/erweima/E001.jpg");
    a.ManageMode = 2;
    EXPECT_EQ(MailPageAddress(a, 7, TMailPageKey::EmpNo, Row()), "");
}

TEST(FillMailTemplate, FillsTheBraceAndPercentFormsInAnyCase)
{
    EXPECT_EQ(FillMailTemplate("{NAME}/%name%/{SeatNo}/%seatno%/{C1}/%C1%/%cardid%/{url}/%URL%/"
                               "%imgurl%",
                               Row(), "http://x", "http://i.jpg"),
              "张三/张三/A1/A1/已缴费/已缴费/ E001 /http://x/http://x/http://i.jpg");
    // A name holding a link placeholder gets the link, as the brace form does.
    TMailListRow odd = Row();
    odd.Name = "王%url%";
    EXPECT_EQ(FillMailTemplate("%name%", odd, "L", ""), "王L");
    EXPECT_EQ(FillMailTemplate("100% sure", odd, "L", ""), "100% sure");
}

// Whatever the route, the text that leaves the program has every placeholder filled.
TEST(MailMassRun, EveryRouteSendsTheFilledText)
{
    TMailRunOptions options;
    options.Template = "  尊敬的%name%({Name})您好，%SeatNo%座，链接%url% {url}\n";
    options.Addressing.HostedPageHost = "http://qr.test";
    const std::string filled =
        "尊敬的张三(张三)您好，A1座，链接http://qr.test/showerweima.asq?cardid=E001 "
        "http://qr.test/showerweima.asq?cardid=E001";
    // SMTP and the API send the text as typed; the SendCloud text send trims it.
    for (const TMailRoute route :
         {TMailRoute::Smtp, TMailRoute::DirectMailApi, TMailRoute::SendCloudText}) {
        options.Route = route;
        const TMailJob job = TMailMassRun::MakeJob(Row(), options);
        if (route == TMailRoute::SendCloudText)
            EXPECT_EQ(job.TrimmedText, filled);
        else
            EXPECT_EQ(job.Message.Html, "  " + filled + "\n") << int(route);
    }
}

TEST(MailMassRun, AnUnknownRouteFailsEveryRowAndMarksNothing)
{
    std::vector<TMailListRow> rows{Row(), Row()};
    for (auto& row : rows)
        row.Ticked = true;
    rows[1].SendCell = std::string(kMailSentCell);
    TMailRunOptions options;
    options.Route = TMailRoute::None;
    std::vector<std::string> cells;
    TMailMassRun::Hooks hooks;
    hooks.RowDone = [&](std::size_t, const std::string& cell) { cells.push_back(cell); };
    TDBAccessor unbound;  // no mark is written, so it is never asked
    TMailMassRun run(unbound, ServiceMailSender({}, {}), hooks);
    const TMailRunResult result = run.Run(rows, options);
    EXPECT_EQ(result.Sent, 0);
    ASSERT_EQ(cells.size(), 1u);  // the row sent before is not sent again
    EXPECT_EQ(cells[0], "失败:[][]");
}

}  // namespace
}  // namespace marlox
