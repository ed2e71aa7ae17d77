-- Tables of meetings and sign-in: persons, meetings and their participants, registration forms,
-- sign-in events, desks, user-defined person fields, registration codes and prizes.
--
-- Tables with a client record entity (meeting, customfield, lottery) keep every column but `id`
-- nullable, in the entities' column order: a NULL column is what an entity reads as "not
-- assigned". The other tables are written with SQL text and record parcels; their flags are
-- NOT NULL with the default that an inserted row starts with.

-- Persons. EmpNo is the key every other table refers to a person by. User-defined fields add
-- further columns named "C_..." at run time.
CREATE TABLE IF NOT EXISTS employee (
  id           INT          NOT NULL AUTO_INCREMENT,
  employeeid   INT          NULL,          -- the server's id generation (mask "I")
  EmpNo        VARCHAR(32)  NOT NULL,
  Name         VARCHAR(50)  NULL,
  Mobile       VARCHAR(32)  NULL,
  WeiXinId     VARCHAR(64)  NULL,
  Job          VARCHAR(100) NULL,
  Company      VARCHAR(100) NULL,
  MailBox      VARCHAR(100) NULL,
  Remark       VARCHAR(500) NULL,
  GroupNo      VARCHAR(50)  NULL,          -- seat number
  IdNo         VARCHAR(32)  NULL,
  InvitePeople VARCHAR(50)  NULL,
  Address      VARCHAR(200) NULL,
  Sex          VARCHAR(8)   NULL,
  Birthday     VARCHAR(32)  NULL,
  c1           VARCHAR(100) NULL,
  c2           VARCHAR(100) NULL,
  c3           VARCHAR(100) NULL,
  c4           VARCHAR(100) NULL,
  DepId        VARCHAR(8)   NULL,          -- person category, department.depid
  DepName      VARCHAR(32)  NULL,
  DepartId     VARCHAR(20)  NULL,          -- owning operator department, operatorclass.departid
  Photo        MEDIUMBLOB   NULL,          -- JPEG
  QrCodeImg    MEDIUMBLOB   NULL,          -- JPEG of the person's QR code
  CardNo       VARCHAR(50)  NULL,          -- access card or wristband
  CreateTime   DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  IsPrint      INT          NOT NULL DEFAULT 0,
  Randomqrcode VARCHAR(64)  NULL,
  PRIMARY KEY (id),
  UNIQUE KEY employee_empno (EmpNo),
  KEY employee_employeeid (employeeid),
  KEY employee_depid (DepId),
  KEY employee_departid (DepartId),
  KEY employee_mobile (Mobile),
  KEY employee_idno (IdNo),
  KEY employee_name (Name),
  KEY employee_createtime (CreateTime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Meetings. No two meetings share a title.
CREATE TABLE IF NOT EXISTS meeting (
  id                   INT          NOT NULL AUTO_INCREMENT,
  title                VARCHAR(50)  NULL,
  begintime            DATETIME     NULL,
  endtime              DATETIME     NULL,
  remark               VARCHAR(100) NULL,
  isclose              BIGINT       NULL DEFAULT 0,
  issign               BIGINT       NULL DEFAULT 0,
  meetingtime          VARCHAR(32)  NULL,  -- free text shown on the e-ticket
  meetingadd           VARCHAR(32)  NULL,
  bannerimg            VARCHAR(32)  NULL,
  meetingdepid         VARCHAR(12)  NULL,
  content              VARCHAR(500) NULL,  -- line breaks stored as "<br />"
  bigbednum            INT          NULL DEFAULT 0,
  doublebednum         INT          NULL DEFAULT 0,
  luxurybigbednum      INT          NULL DEFAULT 0,
  luxurydoublebednum   INT          NULL DEFAULT 0,
  isshowroom           BIGINT       NULL DEFAULT 0,
  regendtime           DATETIME     NULL,
  ismobilecode         BIGINT       NULL DEFAULT 0,
  isreviewsms          VARCHAR(200) NULL,
  tempcode             VARCHAR(32)  NULL,
  ispostsavesms        BIGINT       NULL DEFAULT 0,
  postendtime          VARCHAR(20)  NULL,  -- regendtime as "yyyy-MM-dd HH:mm:ss"
  reviewsms            VARCHAR(200) NULL,
  smscontent           VARCHAR(200) NULL,
  postsavesms          VARCHAR(200) NULL,
  isshowmeetingcontent BIGINT       NULL DEFAULT 0,
  reminderscreenshot   VARCHAR(50)  NULL,
  remindershow         VARCHAR(50)  NULL,
  PRIMARY KEY (id),
  UNIQUE KEY meeting_title (title),
  KEY meeting_endtime (endtime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Persons invited to a meeting: one row per person and meeting.
CREATE TABLE IF NOT EXISTS participants (
  Id        INT         NOT NULL AUTO_INCREMENT,
  MeetingId INT         NOT NULL,
  EmpNo     VARCHAR(32) NOT NULL,
  depId     VARCHAR(8)  NULL,              -- category through which the row was added
  IsSign    INT         NOT NULL DEFAULT 0,
  SignTime  DATETIME    NULL,
  operatorid VARCHAR(20) NULL,             -- operator who signed the person in
  number    INT         NOT NULL DEFAULT 0,  -- sign-in ordinal within the meeting
  IsOut     INT         NOT NULL DEFAULT 0,
  OutTime   DATETIME    NULL,
  IsSend    INT         NOT NULL DEFAULT 0,
  isopen    INT         NOT NULL DEFAULT 0,
  isreview  INT         NOT NULL DEFAULT 0,
  SeatNo    VARCHAR(50) NULL,
  DeskId    INT         NOT NULL DEFAULT 0,
  IsWinning INT         NOT NULL DEFAULT 0,
  PRIMARY KEY (Id),
  UNIQUE KEY participants_person (MeetingId, EmpNo),
  KEY participants_empno (EmpNo),
  KEY participants_sign (MeetingId, IsSign)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Fields of a meeting's online registration form.
CREATE TABLE IF NOT EXISTS formset (
  Id              INT          NOT NULL AUTO_INCREMENT,
  MeetingId       INT          NOT NULL,
  FieldName       VARCHAR(32)  NULL,
  PlaceholderText VARCHAR(100) NULL,
  FieldType       INT          NOT NULL DEFAULT 0,  -- 0 text ... 6 text paragraph
  FieldContent    VARCHAR(1000) NULL,     -- options separated by "|", or the paragraph
  OrderNo         INT          NOT NULL DEFAULT 0,
  IsRequired      INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (Id),
  KEY formset_meeting (MeetingId, OrderNo)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Sign-in events, written outside the client.
CREATE TABLE IF NOT EXISTS signlog (
  Id         INT         NOT NULL AUTO_INCREMENT,
  EmpNo      VARCHAR(32) NOT NULL,
  MeetingId  INT         NOT NULL,
  createTime DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (Id),
  KEY signlog_meeting (MeetingId, createTime),
  KEY signlog_empno (EmpNo)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Seat allocation per desk (table) of a meeting, filled outside the client.
CREATE TABLE IF NOT EXISTS desk (
  Id          INT         NOT NULL AUTO_INCREMENT,
  MeetingId   INT         NOT NULL,
  DeskName    VARCHAR(50) NULL,
  SeatNum     INT         NOT NULL DEFAULT 0,
  assignedNum INT         NOT NULL DEFAULT 0,
  IsAssigned  INT         NOT NULL DEFAULT 0,
  PRIMARY KEY (Id),
  KEY desk_meeting (MeetingId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- User-defined person fields: each names one "C_..." column of employee.
CREATE TABLE IF NOT EXISTS customfield (
  id        INT          NOT NULL AUTO_INCREMENT,
  fieldname VARCHAR(20)  NULL,
  field     VARCHAR(20)  NULL,
  fieldtype INT          NULL,             -- 0 text, 1 choice, 2 date
  info      VARCHAR(100) NULL,             -- options of a choice, separated by "|"
  length    INT          NULL,
  PRIMARY KEY (id),
  UNIQUE KEY customfield_field (field)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Free registration codes; each code is used once.
CREATE TABLE IF NOT EXISTS code (
  id      INT         NOT NULL AUTO_INCREMENT,
  empno   VARCHAR(32) NULL,                -- person who used the code
  code    VARCHAR(64) NOT NULL,
  IsUesed INT         NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  UNIQUE KEY code_code (code),
  KEY code_empno (empno)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Prizes and the result of their last draw (winners' names, each followed by ";"; the winners'
-- participant rows carry IsWinning).
CREATE TABLE IF NOT EXISTS lottery (
  id         INT          NOT NULL AUTO_INCREMENT,
  meetingid  INT          NULL,
  awardname  VARCHAR(20)  NULL,
  num        INT          NULL,
  defaultemp VARCHAR(200) NULL,
  winemp     TEXT         NULL,
  isfinish   BIGINT       NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
