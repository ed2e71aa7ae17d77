-- Client addresses where a password was proven lately, with the account that proved it and when:
-- checks from them get the turns of the slow password hash before the others, also after a
-- restart. The server keeps at most 256 per account and 65536 in all, dropping the oldest, and
-- forgets those proven more than a day ago.
CREATE TABLE IF NOT EXISTS marlox_proven_address (
  address    VARCHAR(64) NOT NULL,
  account_id VARCHAR(64) NOT NULL,
  proven_at  DATETIME    NOT NULL,
  PRIMARY KEY (address),
  KEY by_age (proven_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
