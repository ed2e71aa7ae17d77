-- Demo data (loaded with "Demo Data=true"): an organisation, person categories, 300 persons,
-- three meetings (one running when the data is loaded, one over, one to come), their
-- participants with sign-ins, prizes, registration codes, user-defined fields and SMS records.
--
-- Every row is made from a number sequence, so the data is the same on every load; only the
-- meeting and sign-in times follow the moment of loading. Re-applying the file adds what is
-- missing and changes no existing row.

UPDATE domain SET domaincode = 'MLX-DEMO', domainname = '马洛克斯会展服务有限公司',
  address = '上海市浦东新区世纪大道100号', telephone = '021-55550100', contact = '陈晓'
WHERE domainname = '请在“使用单位信息设置”中填写单位名称';

INSERT INTO operatorclass (departid, departname) VALUES
  ('01', '会务部'), ('02', '市场部')
ON DUPLICATE KEY UPDATE departid = departid;

INSERT INTO department (depid, depname) VALUES
  ('0101', '贵宾'), ('02', '媒体记者'), ('03', '参展商'), ('04', '合作伙伴'), ('05', '工作人员')
ON DUPLICATE KEY UPDATE depid = depid;

-- User-defined person fields and their columns.
ALTER TABLE employee ADD COLUMN IF NOT EXISTS C_diet VARCHAR(50) NULL;
ALTER TABLE employee ADD COLUMN IF NOT EXISTS C_hotel VARCHAR(50) NULL;
INSERT INTO customfield (fieldname, field, fieldtype, info, length) VALUES
  ('饮食要求', 'C_diet', 1, '普通|清真|素食', 150),
  ('是否住宿', 'C_hotel', 1, '是|否', 150)
ON DUPLICATE KEY UPDATE field = field;

-- 300 persons. Identity numbers carry a valid check character (GB 11643); the sex follows
-- their 17th digit.
INSERT INTO employee (employeeid, EmpNo, Name, Mobile, WeiXinId, Job, Company, MailBox, GroupNo,
                      IdNo, InvitePeople, Address, Sex, Birthday, c1, c2, DepId, DepartId,
                      Randomqrcode, C_diet, C_hotel)
WITH RECURSIVE seq (n) AS (
  SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 300
), base AS (
  SELECT n,
    CONCAT(ELT(1 + n MOD 8, '110101', '310104', '440305', '330106', '510107', '320102',
                            '420106', '610113'),
           DATE_FORMAT(DATE('1962-03-01') + INTERVAL (n * 97) MOD 14600 DAY, '%Y%m%d'),
           LPAD((n * 37) MOD 1000, 3, '0')) AS id17
  FROM seq
), person AS (
  SELECT n, id17,
    (SUBSTRING(id17, 1, 1) * 7 + SUBSTRING(id17, 2, 1) * 9 + SUBSTRING(id17, 3, 1) * 10 +
     SUBSTRING(id17, 4, 1) * 5 + SUBSTRING(id17, 5, 1) * 8 + SUBSTRING(id17, 6, 1) * 4 +
     SUBSTRING(id17, 7, 1) * 2 + SUBSTRING(id17, 8, 1) * 1 + SUBSTRING(id17, 9, 1) * 6 +
     SUBSTRING(id17, 10, 1) * 3 + SUBSTRING(id17, 11, 1) * 7 + SUBSTRING(id17, 12, 1) * 9 +
     SUBSTRING(id17, 13, 1) * 10 + SUBSTRING(id17, 14, 1) * 5 + SUBSTRING(id17, 15, 1) * 8 +
     SUBSTRING(id17, 16, 1) * 4 + SUBSTRING(id17, 17, 1) * 2) MOD 11 AS checksum
  FROM base
)
SELECT
  n,
  CONCAT(LPAD((n * 37) MOD 100, 2, '0'), LPAD(n, 5, '0'), LPAD((n * 101) MOD 1000, 3, '0')),
  CONCAT(SUBSTRING('王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾萧田董袁潘蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦方白邹孟熊秦邱江尹薛段雷侯龙史陶黎贺顾毛郝龚邵万钱严武戴莫孔汤',
                   1 + (n * 7) MOD 95, 1),
         SUBSTRING('建国志强秀英丽娟明辉海燕文博静怡子涵思远晓东雨桐佳琪浩然雪梅永红宏伟婷婷俊杰晨曦',
                   1 + ((n * 13) MOD 20) * 2, 1 + (n MOD 3 <> 0))),
  CONCAT(ELT(1 + n MOD 6, '138', '139', '150', '186', '177', '199'),
         LPAD((n * 7919) MOD 100000000, 8, '0')),
  CONCAT('wx_', LPAD((n * 7919) MOD 100000000, 8, '0')),
  ELT(1 + n MOD 10, '总经理', '副总经理', '技术总监', '销售经理', '市场专员', '项目经理', '工程师',
      '采购主管', '财务经理', '行政主管'),
  ELT(1 + (n * 3) MOD 12, '上海东方电子有限公司', '北京华信科技股份有限公司', '深圳新源智能科技有限公司',
      '杭州云帆网络技术有限公司', '成都天府软件园', '南京金陵医药集团', '武汉长江光电有限公司',
      '西安秦川机械制造厂', '广州南粤贸易有限公司', '苏州工业园区管委会', '青岛海滨食品有限公司',
      '天津渤海物流有限公司'),
  CONCAT('guest', n, '@example.com'),
  IF(n MOD 4 = 0, NULL, CONCAT(CHAR(65 + n MOD 6), '区', LPAD(1 + n DIV 6, 2, '0'), '号')),
  CONCAT(id17, SUBSTRING('10X98765432', checksum + 1, 1)),
  ELT(1 + n MOD 2, 'Marlox', '软件'),
  CONCAT(ELT(1 + n MOD 8, '北京市东城区', '上海市黄浦区', '深圳市南山区', '杭州市西湖区', '成都市锦江区',
             '南京市玄武区', '武汉市江岸区', '西安市雁塔区'),
         ELT(1 + n MOD 5, '人民路', '解放路', '中山路', '建设路', '和平路'), 1 + (n * 11) MOD 300, '号'),
  IF(SUBSTRING(id17, 17, 1) MOD 2 = 1, '男', '女'),
  DATE_FORMAT(STR_TO_DATE(SUBSTRING(id17, 7, 8), '%Y%m%d'), '%Y-%m-%d'),
  IF(n MOD 3 = 0, '否', '是'),
  IF(n MOD 3 = 0, NULL, ELT(1 + n MOD 3, '', '现金', '转账')),
  ELT(1 + n MOD 12, '01', '01', '01', '0101', '02', '03', '03', '03', '04', '04', '05', '01'),
  ELT(1 + n MOD 3, '00', '01', '02'),
  LEFT(MD5(CONCAT('marlox-demo-', n)), 16),
  ELT(1 + n MOD 5, '普通', '普通', '清真', '素食', '普通'),
  IF(n MOD 2 = 0, '是', '否')
FROM person
ON DUPLICATE KEY UPDATE EmpNo = employee.EmpNo;

-- Three meetings: one running since two hours before loading and ending the day after
-- tomorrow, one over a month ago, one in two weeks.
INSERT INTO meeting (title, begintime, endtime, remark, meetingtime, meetingadd, content,
                     isshowroom, bigbednum, doublebednum, regendtime, postendtime, isreviewsms,
                     ispostsavesms, postsavesms, isshowmeetingcontent)
SELECT '2026新品发布暨技术交流大会', NOW() - INTERVAL 2 HOUR, NOW() + INTERVAL 2 DAY, '主会场签到',
  '今天上午9:00开始', '上海国际会展中心3楼', '新品发布、技术讲座与客户交流。<br />会后安排午餐。',
  1, 50, 80, NOW() - INTERVAL 1 DAY,
  DATE_FORMAT(NOW() - INTERVAL 1 DAY, '%Y-%m-%d %H:%i:%s'),
  '{Name}恭喜您，成功通过审核，您的参会二维码为：{url}', 1, '报名成功，欢迎参会！', 1
UNION ALL
SELECT '2026年度客户答谢会', NOW() - INTERVAL 40 DAY, NOW() - INTERVAL 40 DAY + INTERVAL 5 HOUR,
  '已结束', '下午14:00', '北京国际饭店宴会厅', '感谢一年来的支持。', 0, 0, 0,
  NOW() - INTERVAL 45 DAY, DATE_FORMAT(NOW() - INTERVAL 45 DAY, '%Y-%m-%d %H:%i:%s'),
  NULL, 0, NULL, 0
UNION ALL
SELECT '华南区合作伙伴峰会', NOW() + INTERVAL 14 DAY, NOW() + INTERVAL 15 DAY, '报名中',
  '上午9:30', '深圳会展中心5号馆', '合作伙伴政策发布与分组研讨。', 1, 20, 30,
  NOW() + INTERVAL 10 DAY, DATE_FORMAT(NOW() + INTERVAL 10 DAY, '%Y-%m-%d %H:%i:%s'),
  '{Name}您好，您的报名已审核通过：{url}', 0, NULL, 1
ON DUPLICATE KEY UPDATE title = meeting.title;

-- Participants: the running meeting invites persons 1-220 (90 signed in, with ordinals, 5 of
-- them signed out), the past one 1-160 (all but every fifth signed in, some winners), the
-- coming one 150-259 (none signed in yet).
INSERT INTO participants (MeetingId, EmpNo, IsSign, SignTime, operatorid, number, IsOut, OutTime,
                          IsSend, isopen, isreview)
SELECT m.id, e.EmpNo,
  IF(e.employeeid <= 90, 1, 0),
  IF(e.employeeid <= 90, NOW() - INTERVAL 2 HOUR + INTERVAL e.employeeid MINUTE, NULL),
  IF(e.employeeid <= 90, 'admin', NULL),
  IF(e.employeeid <= 90, e.employeeid, 0),
  IF(e.employeeid <= 5, 1, 0),
  IF(e.employeeid <= 5, NOW() - INTERVAL 10 MINUTE, NULL),
  IF(e.employeeid MOD 3 = 0, 1, 0), IF(e.employeeid MOD 4 = 0, 1, 0), 1
FROM meeting m JOIN employee e ON e.employeeid BETWEEN 1 AND 220
WHERE m.title = '2026新品发布暨技术交流大会'
ON DUPLICATE KEY UPDATE EmpNo = participants.EmpNo;

INSERT INTO participants (MeetingId, EmpNo, IsSign, SignTime, operatorid, number, IsSend,
                          isopen, isreview, IsWinning)
SELECT m.id, e.EmpNo,
  IF(e.employeeid MOD 5 = 0, 0, 1),
  IF(e.employeeid MOD 5 = 0, NULL, m.begintime - INTERVAL 30 MINUTE + INTERVAL e.employeeid * 20 SECOND),
  IF(e.employeeid MOD 5 = 0, NULL, 'admin'),
  IF(e.employeeid MOD 5 = 0, 0, e.employeeid - e.employeeid DIV 5),
  1, 1, 1,
  IF(e.employeeid IN (7, 23, 41, 66), 1, 0)
FROM meeting m JOIN employee e ON e.employeeid BETWEEN 1 AND 160
WHERE m.title = '2026年度客户答谢会'
ON DUPLICATE KEY UPDATE EmpNo = participants.EmpNo;

INSERT INTO participants (MeetingId, EmpNo, isopen, isreview)
SELECT m.id, e.EmpNo, IF(e.employeeid MOD 2 = 0, 1, 0), IF(e.employeeid MOD 3 = 0, 1, 0)
FROM meeting m JOIN employee e ON e.employeeid BETWEEN 150 AND 259
WHERE m.title = '华南区合作伙伴峰会'
ON DUPLICATE KEY UPDATE EmpNo = participants.EmpNo;

-- Sign-in events of the signed-in participants (once only: the table has no natural key).
INSERT INTO signlog (EmpNo, MeetingId, createTime)
SELECT p.EmpNo, p.MeetingId, p.SignTime FROM participants p
WHERE p.IsSign = 1 AND NOT EXISTS (SELECT 1 FROM signlog);

-- Registration form of the running meeting.
INSERT INTO formset (MeetingId, FieldName, PlaceholderText, FieldType, FieldContent, OrderNo,
                     IsRequired)
SELECT m.id, f.FieldName, f.PlaceholderText, f.FieldType, f.FieldContent, f.OrderNo, f.IsRequired
FROM meeting m
JOIN (SELECT 'name' AS FieldName, '请输入姓名' AS PlaceholderText, 0 AS FieldType,
             NULL AS FieldContent, 1 AS OrderNo, 1 AS IsRequired
      UNION ALL SELECT 'mobile', '请输入手机号码', 0, NULL, 2, 1
      UNION ALL SELECT 'company', '请输入单位名称', 0, NULL, 3, 0
      UNION ALL SELECT 'sex', '', 3, '男|女', 4, 0
      UNION ALL SELECT 'c1', '', 2, '是|否', 5, 0) f
WHERE m.title = '2026新品发布暨技术交流大会'
  AND NOT EXISTS (SELECT 1 FROM formset x WHERE x.MeetingId = m.id);

-- Desks of the running meeting.
INSERT INTO desk (MeetingId, DeskName, SeatNum, assignedNum, IsAssigned)
SELECT m.id, CONCAT(d.n, '号桌'), 10, IF(d.n <= 3, 10, 4), IF(d.n <= 3, 1, 0)
FROM meeting m
JOIN (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5) d
WHERE m.title = '2026新品发布暨技术交流大会'
  AND NOT EXISTS (SELECT 1 FROM desk x WHERE x.MeetingId = m.id);

-- Prizes, not yet drawn.
INSERT INTO lottery (awardname, num, defaultemp, winemp, isfinish)
SELECT p.awardname, p.num, '', '', 0
FROM (SELECT '三等奖' AS awardname, 5 AS num UNION ALL SELECT '二等奖', 3
      UNION ALL SELECT '一等奖', 1 UNION ALL SELECT '特等奖', 1) p
WHERE NOT EXISTS (SELECT 1 FROM lottery);

-- Registration codes: 60, the first 20 used by persons 1-20.
INSERT INTO code (empno, code, IsUesed)
WITH RECURSIVE seq (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 60)
SELECT e.EmpNo, CONCAT('MLX', LPAD((seq.n * 7331) MOD 1000000, 6, '0')), IF(seq.n <= 20, 1, 0)
FROM seq LEFT JOIN employee e ON e.employeeid = seq.n AND seq.n <= 20
ON DUPLICATE KEY UPDATE code = code.code;

-- SMS records of the running meeting's invitations, their reports and a few replies.
INSERT INTO smslog (CardId, Name, Mobile, Content, SendTime, Num, tkey)
SELECT e.EmpNo, e.Name, e.Mobile,
  CONCAT('尊敬的', e.Name, '您好，诚邀您参加2026新品发布暨技术交流大会，凭二维码签到入场。'),
  NOW() - INTERVAL 3 DAY + INTERVAL e.employeeid SECOND, e.employeeid, '1765500000'
FROM employee e
WHERE e.employeeid BETWEEN 1 AND 120 AND e.employeeid MOD 3 = 0
  AND NOT EXISTS (SELECT 1 FROM smslog);

INSERT INTO smsreport (msgid, mobile, ReportTime, code, msg, extend, pkTotal, pkNumber, username)
SELECT CONCAT('MSG', LPAD(e.employeeid, 8, '0')), e.Mobile,
  NOW() - INTERVAL 3 DAY + INTERVAL e.employeeid SECOND + INTERVAL 5 SECOND,
  IF(e.employeeid MOD 15 = 0, 'UNDELIV', 'DELIVRD'),
  IF(e.employeeid MOD 15 = 0, '用户停机或空号', '成功'),
  CONCAT(m.id, '|', e.EmpNo, '|1765500000'), 1, 1, 'marlox-demo'
FROM employee e JOIN meeting m ON m.title = '2026新品发布暨技术交流大会'
WHERE e.employeeid BETWEEN 1 AND 120 AND e.employeeid MOD 3 = 0
  AND NOT EXISTS (SELECT 1 FROM smsreport);

INSERT INTO replysms (msgid, mobile, Content, Replytime, username)
SELECT CONCAT('MSG', LPAD(e.employeeid, 8, '0')), e.Mobile,
  ELT(1 + e.employeeid MOD 3, '收到，准时参加。', '谢谢邀请，会到场。', '请问可以带同事一起参加吗？'),
  NOW() - INTERVAL 2 DAY + INTERVAL e.employeeid MINUTE, 'marlox-demo'
FROM employee e
WHERE e.employeeid IN (3, 12, 27, 45, 60, 81, 99)
  AND NOT EXISTS (SELECT 1 FROM replysms);
