-- The prize draw's writes of a prize's winners and of their cancel.
--
-- Each is the first statement of the draw's batch, so the prize row is taken before any winner's
-- participant row: a read-back of the prize row with a locking read, after the connection to the
-- server was lost, waits until the batch has committed or rolled back. Each refuses with an error
-- what would give a prize a second set of winners, so that the whole batch rolls back with it.

-- Stores the winners text of a prize that is not finished (isfinish 0) and marks it finished.
-- A prize finished already, or gone, is refused.
CREATE OR REPLACE PROCEDURE marlox_finish_prize(
  IN p_prize INT,
  IN p_winners TEXT)
  SQL SECURITY INVOKER
  MODIFIES SQL DATA
BEGIN
  UPDATE lottery SET winemp = p_winners, isfinish = 1 WHERE id = p_prize AND isfinish = 0;
  IF ROW_COUNT() <> 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the prize is finished already';
  END IF;
END;

-- Makes a prize finished with these winners unfinished again and empties its winners text. A
-- prize that is unfinished already is left as it is (the cancel went in before); a prize that
-- holds other winners (drawn again since), or is gone, is refused.
CREATE OR REPLACE PROCEDURE marlox_reopen_prize(
  IN p_prize INT,
  IN p_winners TEXT)
  SQL SECURITY INVOKER
  MODIFIES SQL DATA
BEGIN
  DECLARE finished BIGINT DEFAULT NULL;
  DECLARE held TEXT DEFAULT NULL;
  SELECT isfinish, winemp INTO finished, held FROM lottery WHERE id = p_prize FOR UPDATE;
  IF finished = 1 AND held = p_winners THEN
    UPDATE lottery SET winemp = '', isfinish = 0 WHERE id = p_prize;
  ELSEIF finished IS NULL OR finished <> 0 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the prize holds other winners';
  END IF;
END;
