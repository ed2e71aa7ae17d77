-- Tables of messaging: SMS send records, the gateway's delivery reports and the replies of
-- recipients. The client writes send records and the first report rows of a batch send; the
-- rest is filled by the server side when the gateway reports.

CREATE TABLE IF NOT EXISTS smslog (
  Id       INT         NOT NULL AUTO_INCREMENT,
  CardId   VARCHAR(32) NULL,               -- person number, or "自定义群发"
  Name     VARCHAR(50) NULL,
  Mobile   VARCHAR(32) NULL,
  Content  TEXT        NULL,
  SendTime DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  Num      INT         NOT NULL DEFAULT 1,
  tkey     VARCHAR(20) NULL,               -- Unix time key of the batch send
  PRIMARY KEY (Id),
  KEY smslog_mobile (Mobile),
  KEY smslog_cardid (CardId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS smsreport (
  Id         INT          NOT NULL AUTO_INCREMENT,
  msgid      VARCHAR(64)  NULL,            -- the gateway's message id
  mobile     VARCHAR(32)  NULL,
  ReportTime DATETIME     NULL,
  code       VARCHAR(32)  NULL,            -- status code text ("DELIVRD", "10" ...)
  msg        VARCHAR(200) NULL,
  extend     VARCHAR(100) NULL,            -- meeting id "|" person number "|" time key
  pkTotal    INT          NULL,
  pkNumber   INT          NULL,
  username   VARCHAR(50)  NULL,            -- SMS account
  PRIMARY KEY (Id),
  KEY smsreport_msgid (msgid),
  KEY smsreport_mobile (mobile)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS replysms (
  Id        INT         NOT NULL AUTO_INCREMENT,
  msgid     VARCHAR(64) NULL,
  mobile    VARCHAR(32) NULL,
  Content   TEXT        NULL,
  Replytime DATETIME    NULL,
  username  VARCHAR(50) NULL,
  PRIMARY KEY (Id),
  KEY replysms_mobile (mobile)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
