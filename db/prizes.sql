-- The prize draw's writes of a prize's winners and of their cancel.
--
-- The finish and the reopen are each the first statement of the draw's batch, so the prize row is
-- taken before any winner's participant row: a read-back of the prize row with a locking read,
-- after the connection to the server was lost, waits until the batch has committed or rolled
-- back. They refuse with an error what would give a prize a second set of winners, a guest a
-- second prize or a prize a winner it did not mark, so that the whole batch rolls back with it.

-- The participant ids of a prize's winners, comma separated, beside the names the windows show:
-- a cancel matches the winners by these, so two guests of one name are never taken for each other.
ALTER TABLE lottery ADD COLUMN IF NOT EXISTS winids TEXT NULL;

-- Stores the winners' names and participant ids (comma separated) of a prize that is not
-- finished (isfinish 0) and marks it finished. A prize finished already, or gone, is refused.
CREATE OR REPLACE PROCEDURE marlox_finish_prize(
  IN p_prize INT,
  IN p_winners TEXT,
  IN p_ids TEXT)
  SQL SECURITY INVOKER
  MODIFIES SQL DATA
BEGIN
  UPDATE lottery SET winemp = p_winners, winids = p_ids, isfinish = 1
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

-- Makes a prize finished with these winners (participant ids, comma separated) unfinished again,
-- empties its winners and takes back their winning marks. A prize that is unfinished already is
-- left as it is (the cancel went in before); a prize that holds other winners (drawn again since),
-- or is gone, is refused.
CREATE OR REPLACE PROCEDURE marlox_reopen_prize(
  IN p_prize INT,
  IN p_meeting INT,
  IN p_ids TEXT)
  SQL SECURITY INVOKER
  MODIFIES SQL DATA
BEGIN
  DECLARE finished BIGINT DEFAULT NULL;
  DECLARE held TEXT DEFAULT NULL;
  DECLARE rest TEXT DEFAULT p_ids;
  DECLARE one BIGINT;
  SELECT isfinish, winids INTO finished, held FROM lottery WHERE id = p_prize FOR UPDATE;
  IF finished = 1 AND held = p_ids AND p_ids <> '' THEN
    UPDATE lottery SET winemp = '', winids = '', isfinish = 0 WHERE id = p_prize;
    WHILE rest <> '' DO
      SET one = CAST(SUBSTRING_INDEX(rest, ',', 1) AS SIGNED);
      SET rest = IF(LOCATE(',', rest) = 0, '', SUBSTRING(rest, LOCATE(',', rest) + 1));
      UPDATE participants SET iswinning = 0 WHERE id = one AND meetingid = p_meeting;
    END WHILE;
  ELSEIF finished IS NULL OR finished <> 0 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the prize holds other winners';
  END IF;
END;
