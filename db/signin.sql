-- The sign-in counter of every meeting and the sign-in that numbers from it.
--
-- sign_counter.n is the last sign-in ordinal the meeting handed out: every change of a
-- participant row to signed in (whichever statement makes it) adds one, and nothing takes one
-- away. An undone sign-in, a deleted participant or a sign-in moved to another meeting leaves a
-- hole in the numbering, so that no ordinal of a meeting is ever handed out twice; the totals of
-- signed-in guests count the rows, never the counter. Only a reset of all the meeting's sign-ins,
-- which clears every ordinal with them, starts the counter again.
--
-- The counter is always taken after the participant row: a sign-in takes the person's row first
-- and the meeting's counter second, so desks signing different persons of one meeting wait for
-- each other only for the few moments between the counter's change and the commit, and never
-- deadlock; desks racing on the same person meet at the person's row and never touch the counter
-- for an "already signed in". The counter rolls back with its transaction: no number is skipped
-- by a failed sign-in.

CREATE TABLE IF NOT EXISTS sign_counter (
  MeetingId INT NOT NULL,
  n         INT NOT NULL DEFAULT 0,
  PRIMARY KEY (MeetingId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A meeting whose counter is missing gets it back at its next sign-in, above every ordinal its
-- rows hold and every sign-in they count. A new meeting gets its counter at once, so that its
-- first sign-ins find the row to lock.
CREATE OR REPLACE TRIGGER meeting_sign_counter AFTER INSERT ON meeting FOR EACH ROW
  INSERT INTO sign_counter (MeetingId, n) VALUES (NEW.id, 0) ON DUPLICATE KEY UPDATE n = n;

CREATE OR REPLACE TRIGGER participants_sign_insert AFTER INSERT ON participants FOR EACH ROW
BEGIN
  IF NEW.IsSign = 1 THEN
    UPDATE sign_counter SET n = n + 1 WHERE MeetingId = NEW.MeetingId;
    IF ROW_COUNT() = 0 THEN
      INSERT INTO sign_counter (MeetingId, n)
        SELECT NEW.MeetingId, GREATEST(IFNULL(SUM(IsSign = 1), 0), IFNULL(MAX(number), 0))
          FROM participants WHERE MeetingId = NEW.MeetingId
        ON DUPLICATE KEY UPDATE n = n + 1;
    END IF;
  END IF;
END;

-- A participant row belongs to a meeting: a row of no meeting (id 0 or below, or the id of a
-- meeting deleted meanwhile, which a later meeting may take again) is refused, by whatever
-- statement it would be written, and so is a sign-in of such a row.
CREATE OR REPLACE TRIGGER participants_meeting_insert BEFORE INSERT ON participants FOR EACH ROW
BEGIN
  IF NEW.MeetingId <= 0 OR NOT EXISTS (SELECT 1 FROM meeting WHERE id = NEW.MeetingId) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'a participant row names no meeting';
  END IF;
END;

-- Runs before the row is written (the row is already taken), so that a sign-in can have its
-- ordinal in the same write: a row that becomes signed in with number -1 gets the meeting's
-- next ordinal as its number.
CREATE OR REPLACE TRIGGER participants_sign_update BEFORE UPDATE ON participants FOR EACH ROW
BEGIN
  IF (NEW.MeetingId <> OLD.MeetingId OR (NEW.IsSign = 1 AND OLD.IsSign <> 1)) AND
     (NEW.MeetingId <= 0 OR NOT EXISTS (SELECT 1 FROM meeting WHERE id = NEW.MeetingId)) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'a participant row names no meeting';
  END IF;
  IF NEW.IsSign = 1 AND (OLD.IsSign <> 1 OR NEW.MeetingId <> OLD.MeetingId) THEN
    UPDATE sign_counter SET n = n + 1 WHERE MeetingId = NEW.MeetingId;
    IF ROW_COUNT() = 0 THEN
      -- The row is not written yet: the count leaves it out.
      INSERT INTO sign_counter (MeetingId, n)
        SELECT NEW.MeetingId, GREATEST(IFNULL(SUM(IsSign = 1), 0), IFNULL(MAX(number), 0)) + 1
          FROM participants WHERE MeetingId = NEW.MeetingId
        ON DUPLICATE KEY UPDATE n = n + 1;
    END IF;
    IF NEW.number = -1 THEN
      SET NEW.number = (SELECT n FROM sign_counter WHERE MeetingId = NEW.MeetingId);
    END IF;
  END IF;
END;

-- A deleted participant keeps the ordinal it had out of use.
DROP TRIGGER IF EXISTS participants_sign_delete;

-- Signs one participant in: IsSign, SignTime and operatorid, and the ordinal, which is the
-- meeting's next ordinal when numbered is not 0, else 0. Gives back one row,
-- one column: 1 when the participant was signed in now, 0 when signed in before (nothing is
-- changed then) or not a participant. A sign-in that names no meeting is refused. Called outside a transaction it commits by itself (and
-- rolls back on any error); inside one it leaves the end to the caller. A deadlock or lock wait
-- time-out reaches the caller as such, with nothing changed. The counter is held from the
-- participant row's write to the commit, with nothing else between.
CREATE OR REPLACE PROCEDURE marlox_sign_in(
  IN p_meeting INT,
  IN p_emp VARCHAR(32),
  IN p_operator VARCHAR(20),
  IN p_numbered INT)
  SQL SECURITY INVOKER
  MODIFIES SQL DATA
BEGIN
  DECLARE own_transaction BOOLEAN DEFAULT @@in_transaction = 0;
  DECLARE changed INT DEFAULT 0;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    IF own_transaction THEN
      ROLLBACK;
    END IF;
    RESIGNAL;
  END;

  IF p_meeting IS NULL OR p_meeting <= 0 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'a sign-in names no meeting';
  END IF;
  IF own_transaction THEN
    START TRANSACTION;
  END IF;
  UPDATE participants
    SET IsSign = 1, SignTime = NOW(), operatorid = p_operator,
        number = IF(p_numbered <> 0, -1, 0)
    WHERE MeetingId = p_meeting AND EmpNo = p_emp AND IsSign <> 1;
  SET changed = ROW_COUNT();
  IF own_transaction THEN
    COMMIT;
  END IF;
  SELECT changed AS Signed;
END;

-- Every meeting gets its counter, above every ordinal its rows hold and every sign-in they count
-- (once, when this file is applied). A counter is only ever raised here: a database whose
-- counters were lowered by undone sign-ins under an earlier form of these triggers hands out
-- fresh ordinals from now on.
START TRANSACTION;
INSERT INTO sign_counter (MeetingId, n) SELECT id, 0 FROM meeting ON DUPLICATE KEY UPDATE n = n;
INSERT INTO sign_counter (MeetingId, n)
  SELECT MeetingId, GREATEST(IFNULL(SUM(IsSign = 1), 0), IFNULL(MAX(number), 0))
    FROM participants GROUP BY MeetingId
  ON DUPLICATE KEY UPDATE n = GREATEST(n, VALUES(n));
COMMIT;
