-- Tables of the application shell: operators, roles, operator departments, person categories
-- and the organisation profile, with the rows the client needs to start.
--
-- The five tables are read and written through the client's record entities: every column but
-- `id` may be NULL, because a NULL column is what an entity reads as "not assigned"; the column
-- order is the entities' order. Text widths are those of the entities (the client refuses a
-- longer text before it reaches the server).
--
-- Operators are accounts of the application server: the server checks their passwords, so the
-- operator table keeps no password of any form.

CREATE TABLE IF NOT EXISTS operator (
  id           INT          NOT NULL AUTO_INCREMENT,
  operatorid   VARCHAR(20)  NULL,          -- login account, the server account's id
  operatorname VARCHAR(20)  NULL,
  roleid       VARCHAR(2)   NULL,          -- role.roleid
  rolename     VARCHAR(20)  NULL,          -- copy of the role's name when saved
  departid     VARCHAR(2)   NULL,          -- operatorclass.departid
  departname   VARCHAR(32)  NULL,          -- copy of the department's name when saved
  rights       VARCHAR(100) NULL,          -- copy of the role's rights string
  depid        VARCHAR(20)  NULL,
  expiredate   VARCHAR(50)  NULL,
  guid         VARCHAR(32)  NULL,
  logintime    VARCHAR(20)  NULL,
  PRIMARY KEY (id),
  UNIQUE KEY operator_account (operatorid),
  KEY operator_role (roleid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS role (
  id       INT         NOT NULL AUTO_INCREMENT,
  roleid   VARCHAR(20) NULL,               -- two characters, generated with the mask "XX"
  rolename VARCHAR(20) NULL,
  rolenote VARCHAR(50) NULL,
  rights   VARCHAR(50) NULL,               -- one character per command position, "0" refuses
  PRIMARY KEY (id),
  UNIQUE KEY role_code (roleid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Operator departments; "00" is the organisation itself.
CREATE TABLE IF NOT EXISTS operatorclass (
  id         INT         NOT NULL AUTO_INCREMENT,
  departid   VARCHAR(20) NULL,
  departname VARCHAR(32) NULL,
  PRIMARY KEY (id),
  UNIQUE KEY operatorclass_code (departid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Person categories: codes of two characters a level ("01", "0101", "010101").
CREATE TABLE IF NOT EXISTS department (
  id         INT         NOT NULL AUTO_INCREMENT,
  depid      VARCHAR(8)  NULL,
  depname    VARCHAR(32) NULL,
  isadd      BIGINT      NULL,
  isshow     BIGINT      NULL,
  isadd1     BIGINT      NULL,
  isadd2     BIGINT      NULL,
  isadd3     BIGINT      NULL,
  isadd4     BIGINT      NULL,
  parentid   INT         NULL,
  parentname VARCHAR(16) NULL,
  PRIMARY KEY (id),
  UNIQUE KEY department_code (depid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The organisation profile: the client takes the first row. The organisation code and the
-- contact person are as wide as the profile dialog lets them be typed (24 and 48).
CREATE TABLE IF NOT EXISTS domain (
  id                  INT         NOT NULL AUTO_INCREMENT,
  domaincode          VARCHAR(24) NULL,
  domainname          VARCHAR(48) NULL,
  areacode            VARCHAR(32) NULL,
  areaname            VARCHAR(50) NULL,
  address             VARCHAR(50) NULL,
  telephone           VARCHAR(32) NULL,
  contact             VARCHAR(48) NULL,
  currentyyyymm       VARCHAR(6)  NULL,
  managemode          VARCHAR(4)  NULL,    -- "0" local network or stand-alone, "1" internet
  smsno               VARCHAR(20) NULL,
  smspassword         VARCHAR(32) NULL,
  poweredby           VARCHAR(20) NULL,
  tempcode            VARCHAR(20) NULL,
  signname            VARCHAR(20) NULL,
  showerweimafile     VARCHAR(32) NULL,
  aliaccessid         VARCHAR(32) NULL,
  aliaccesskey        VARCHAR(32) NULL,
  alisendmailbox      VARCHAR(50) NULL,
  mailsendway         INT         NULL,    -- 0 Alibaba Cloud Direct Mail, 1 SendCloud
  postshowerweimafile VARCHAR(32) NULL,
  sendmailboxlabel    VARCHAR(20) NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Rows the client needs to start. Re-applying this file adds what is missing and changes no
-- existing row.

-- Role "00" is the administrator; "00" to "04" are built in. Position 1 of a rights string
-- guards no command and is always "0".
INSERT INTO role (roleid, rolename, rolenote, rights) VALUES
  ('00', '系统管理员', '全部功能与系统管理', '0111111111111111'),
  ('01', '管理员', '全部业务功能', '0111111111111111'),
  ('02', '会务人员', '人员、会议、签到与统计', '0111010110111100'),
  ('03', '签到人员', '活动签到、签到显示与实时统计', '0001000010100000'),
  ('04', '短信人员', '短信群发与发送记录', '0000100001000000')
ON DUPLICATE KEY UPDATE roleid = roleid;

INSERT INTO operatorclass (departid, departname) VALUES ('00', '单位本级')
ON DUPLICATE KEY UPDATE departid = departid;

-- Persons registered at the sign-in desk from an identity card get category "01".
INSERT INTO department (depid, depname) VALUES ('01', '嘉宾')
ON DUPLICATE KEY UPDATE depid = depid;

-- The built-in administrator, the operator of the server's first account ("admin").
INSERT INTO operator (operatorid, operatorname, roleid, rolename, departid, departname, rights)
VALUES ('admin', '系统管理员', '00', '系统管理员', '00', '单位本级', '0111111111111111')
ON DUPLICATE KEY UPDATE operatorid = operatorid;

INSERT INTO domain (domaincode, domainname, address, telephone, contact, managemode,
                    showerweimafile, mailsendway)
SELECT '', '请在“使用单位信息设置”中填写单位名称', '', '', '', '0', 'showerweima.qua', 0
FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM domain);

-- The fences of batch writes: a batch writes its own random token (128 bits in hex) first in its
-- transaction; after a lost connection the read-back writes the same token on its own, which
-- waits for a batch still running and then either finds the batch's row (written) or takes the
-- token, so that the batch refuses itself if it comes later (not written). Every row gets the
-- next number of `seq`; the client deletes at login only rows that are both a week old and a
-- million rows behind the newest, so a jump of the database's clock alone never removes the
-- token of a batch that may still come, and the table stays bounded.
CREATE TABLE IF NOT EXISTS write_fence (
  token   CHAR(32)   NOT NULL,
  batch   TINYINT    NOT NULL,             -- 1 written by the batch, 0 by the read-back
  written DATETIME   NOT NULL,
  seq     BIGINT     NOT NULL AUTO_INCREMENT,
  PRIMARY KEY (token),
  KEY write_fence_written (written),
  UNIQUE KEY write_fence_seq (seq)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;

-- A table made before the rows were numbered gets numbers for its rows, below those of later rows.
ALTER TABLE write_fence
  ADD COLUMN IF NOT EXISTS seq BIGINT NOT NULL AUTO_INCREMENT,
  ADD UNIQUE KEY IF NOT EXISTS write_fence_seq (seq);

-- The database's own identity: 128 random bits in hex, written once when the schema is first set
-- up and never changed. Every address that reaches the database reads the same value, so the
-- client files the send records it keeps for this database under it.
CREATE TABLE IF NOT EXISTS database_identity (
  one TINYINT  NOT NULL,
  id  CHAR(32) NOT NULL,
  PRIMARY KEY (one),
  CONSTRAINT database_identity_one CHECK (one = 1)
) ENGINE=InnoDB DEFAULT CHARSET=ascii COLLATE=ascii_bin;
INSERT IGNORE INTO database_identity (one, id) VALUES (1, LOWER(HEX(RANDOM_BYTES(16))));
