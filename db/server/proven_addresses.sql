-- Client addresses where an account's password was proven lately, one row for each address and
-- account that proved it, with when: that account's checks from there get the turns of the slow
-- password hash before the others, also after a restart. An address shared by several accounts
-- has a row for each. The server keeps at most 256 addresses per account and 65536 rows in all,
-- dropping the oldest, and forgets those proven more than a day ago.
CREATE TABLE IF NOT EXISTS marlox_proven_address (
  address    VARCHAR(64) NOT NULL,
  account_id VARCHAR(64) NOT NULL,
  proven_at  DATETIME    NOT NULL,
  PRIMARY KEY (address, account_id),
  KEY by_age (proven_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
