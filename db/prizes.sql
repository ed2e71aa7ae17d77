-- The prize draw's writes of a prize's winners and of their cancel.
--
-- The finish and the reopen are each the first statement of the draw's batch, so the prize row is
-- taken before any winner's participant row: a read-back of the prize row with a locking read,
-- after the connection to the server was lost, waits until the batch has committed or rolled
-- back. They refuse with an error what would give a prize a second set of winners, a guest a
-- second prize or a prize a winner it did not mark, so that the whole batch rolls back with it.

-- The participant ids of a prize's winners, comma separated, beside the names the windows show:
-- the cancel takes back the marks of these participants, so two guests of one name are never
-- taken for each other.
ALTER TABLE lottery ADD COLUMN IF NOT EXISTS winids TEXT NULL;

-- The id of the draw whose winners a finished prize holds (a random token the draw makes): a
-- cancel names the draw it takes back, so it never takes back a later draw of the same prize,
-- even one that drew the same guests.
ALTER TABLE lottery ADD COLUMN IF NOT EXISTS drawid CHAR(32) NULL;

-- A finished prize keeps the meeting it was drawn in (meetingid), so that a meeting's reset
-- reopens its own prizes only; prizes drawn before the meeting was kept get it from their winners.
UPDATE lottery l JOIN participants p ON p.id = CAST(SUBSTRING_INDEX(l.winids, ',', 1) AS SIGNED)
  SET l.meetingid = p.meetingid
  WHERE l.meetingid IS NULL AND l.isfinish = 1 AND l.winids <> '';

-- Stores the winners' names and participant ids (comma separated), the meeting and the draw's id
-- of a prize that is not finished (isfinish 0) and marks it finished. A prize finished already,
-- or gone, is refused, and so is a draw without an id.
CREATE OR REPLACE PROCEDURE marlox_finish_prize(
  IN p_prize INT,
  IN p_winners TEXT,
  IN p_ids TEXT,
  IN p_meeting INT,
  IN p_draw CHAR(32))
  SQL SECURITY INVOKER
  MODIFIES SQL DATA
BEGIN
  IF p_draw IS NULL OR p_draw = '' THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'a draw needs an id';
  END IF;
  UPDATE lottery SET winemp = p_winners, winids = p_ids, meetingid = p_meeting, drawid = p_draw,
      isfinish = 1
    WHERE id = p_prize AND isfinish = 0;
  IF ROW_COUNT() <> 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the prize is finished already';
  END IF;
END;

-- Marks one winner of a prize as winning, in the same batch after marlox_finish_prize. A winner
-- who has won already, is not signed in or is not of the meeting is refused.
CREATE OR REPLACE PROCEDURE marlox_mark_winner(
  IN p_participant INT,
  IN p_meeting INT)
  SQL SECURITY INVOKER
  MODIFIES SQL DATA
BEGIN
  UPDATE participants SET iswinning = 1
    WHERE id = p_participant AND meetingid = p_meeting AND issign = 1 AND iswinning = 0;
  IF ROW_COUNT() <> 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'a winner has won already or is not signed in';
  END IF;
END;

-- Takes back the draw with this id: when the prize still holds it, makes the prize unfinished
-- again, empties its winners and takes back their winning marks. A prize that is unfinished
-- already is left as it is (the cancel went in before, or the draw was never recorded); a prize
-- that holds another draw (drawn again since, even with the same winners), or is gone, is refused.
CREATE OR REPLACE PROCEDURE marlox_reopen_prize(
  IN p_prize INT,
  IN p_meeting INT,
  IN p_draw CHAR(32))
  SQL SECURITY INVOKER
  MODIFIES SQL DATA
BEGIN
  DECLARE finished BIGINT DEFAULT NULL;
  DECLARE held CHAR(32) DEFAULT NULL;
  DECLARE rest TEXT DEFAULT NULL;
  DECLARE one BIGINT;
  SELECT isfinish, drawid, winids INTO finished, held, rest FROM lottery WHERE id = p_prize
    FOR UPDATE;
  IF finished = 1 AND held = p_draw AND p_draw <> '' THEN
    UPDATE lottery SET winemp = '', winids = '', drawid = NULL, isfinish = 0 WHERE id = p_prize;
    SET rest = IFNULL(rest, '');
    WHILE rest <> '' DO
      SET one = CAST(SUBSTRING_INDEX(rest, ',', 1) AS SIGNED);
      SET rest = IF(LOCATE(',', rest) = 0, '', SUBSTRING(rest, LOCATE(',', rest) + 1));
      UPDATE participants SET iswinning = 0 WHERE id = one AND meetingid = p_meeting;
    END WHILE;
  ELSEIF finished IS NULL OR finished <> 0 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the prize holds other winners';
  END IF;
END;
