-- Ids handed out by the server's id generation and not yet given back. A generated id is
-- reserved here first, under the primary key, so two clients can never get the same id even
-- before either has written its row; giving an unused id back deletes its reservation, which
-- only the account it was handed to (reserved_for, the account row's id) may do.
-- Reservations older than a day are dropped whenever ids are generated (by then
-- the id is in its table or was abandoned). An id is taken back only while its table shows no
-- change in or after the second of reserved_at. table_changed_at is no longer written (servers
-- of earlier versions recorded the table's last change in it).
CREATE TABLE IF NOT EXISTS marlox_id_reservation (
  table_name  VARCHAR(64)  NOT NULL,
  key_field   VARCHAR(64)  NOT NULL,
  id_value    VARCHAR(255) NOT NULL,
  id_number   BIGINT       NULL,
  reserved_at DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  table_changed_at DATETIME NULL,
  reserved_for VARCHAR(64) NULL,
  PRIMARY KEY (table_name, key_field, id_value),
  KEY by_number (table_name, key_field, id_number),
  KEY by_age (reserved_at)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
ALTER TABLE marlox_id_reservation ADD COLUMN IF NOT EXISTS table_changed_at DATETIME NULL;
ALTER TABLE marlox_id_reservation ADD COLUMN IF NOT EXISTS reserved_for VARCHAR(64) NULL;
-- The highest number handed out so far per table, key column and "X" mask: such ids go up and
-- never come again (a deleted person's number must not pass to the next person with its sign-in
-- and message records), except those given back.
CREATE TABLE IF NOT EXISTS marlox_id_counter (
  table_name  VARCHAR(64)  NOT NULL,
  key_field   VARCHAR(64)  NOT NULL,
  id_mask     VARCHAR(64)  NOT NULL,
  last_number BIGINT       NOT NULL,
  PRIMARY KEY (table_name, key_field, id_mask)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
-- Ids given back unused (FreeUnusedId): an "X" mask hands them out again first.
CREATE TABLE IF NOT EXISTS marlox_id_freed (
  table_name  VARCHAR(64)  NOT NULL,
  key_field   VARCHAR(64)  NOT NULL,
  id_value    VARCHAR(255) NOT NULL,
  freed_at    DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (table_name, key_field, id_value)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
