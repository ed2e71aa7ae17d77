-- Tables of the application server itself.

-- Accounts that may log in to the server. Passwords are kept only as salted Argon2id hashes
-- (libsodium crypto_pwhash_str text). user_type 0 is an administrator; the client adds
-- operators with user type 1.
CREATE TABLE IF NOT EXISTS server_account (
  user_id       VARCHAR(64)  NOT NULL,
  user_name     VARCHAR(128) NOT NULL DEFAULT '',
  password_hash VARCHAR(255) NOT NULL,
  user_type     INT          NOT NULL DEFAULT 1,
  user_attr     VARCHAR(255) NOT NULL DEFAULT '',
  user_desc     VARCHAR(255) NOT NULL DEFAULT '',
  created_at    DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at    DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (user_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
