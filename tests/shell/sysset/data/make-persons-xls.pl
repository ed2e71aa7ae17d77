# Writes persons.xls, the .xls fixture of the data tools test, with Perl's Spreadsheet::WriteExcel
# (Debian libspreadsheet-writeexcel-perl): a workbook from a writer other than ours. The file is
# checked in; the tests do not run this script. Run it from this folder.
use strict; use warnings; use utf8;
use Spreadsheet::WriteExcel;
my $wb = Spreadsheet::WriteExcel->new('persons.xls');
my $ws = $wb->add_worksheet('Sheet1');
my $date = $wb->add_format(num_format => 'yyyy-mm-dd');
$ws->write_string(0, 0, '人员导入模板');
my @head = ('编号','类别','姓名','手机','微信','单位','职务','邮箱','座位','身份证','地址','备注','邀请人','部门','性别','备用1','备用2','备用3','备用4');
$ws->write_string(1, $_, $head[$_]) for 0..$#head;
$ws->write_string(2, 0, '说明');
# Row 4: text, a mobile number stored as a number, an 18-digit identity number as text, a date.
my @r4 = ('X0001','01','张三');
$ws->write_string(3, $_, $r4[$_]) for 0..2;
$ws->write_number(3, 3, 13800138001);
$ws->write_string(3, 5, '马洛克斯公司');
$ws->write_string(3, 9, '110101199001011234');
$ws->write_string(3, 11, "O'Brien 备注");
$ws->write_string(3, 13, '00');
$ws->write_date_time(3, 15, '2026-03-04T', $date);
$ws->write_string(4, 0, 'X0002'); $ws->write_string(4, 1, '02'); $ws->write_string(4, 2, "欧阳'秀英");
$ws->write_number(4, 3, 13800138002); $ws->write_string(4, 9, '11010519491231002X');
$wb->close();
