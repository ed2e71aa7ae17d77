-- The list windows' paging procedure: one page of a query and the row count of its table
-- expression.
--
--   tableName         the table expression with its joins and conditions ("A inner join B on ...
--                     where ..."); the total counts its rows
--   strsql            the whole SELECT statement of the page (with its ORDER BY), or just a column
--                     list, which is then read FROM tableName; empty reads every column
--   pageIndex         the page, counted from 1
--   pageSize          rows a page, 1 to 100000
--   totalRecordCount  out: the rows of tableName
--
-- The two texts are SQL written by the client and run as it wrote them, each as one prepared
-- statement (a second statement behind a ';' is refused). The server reads the statements this
-- procedure builds from them with its checks of the client's statements before it calls it
-- through task 56. The page's place is bound as two integers into LIMIT, never pasted into the
-- text. The procedure runs with the caller's rights.
CREATE OR REPLACE PROCEDURE proc_GetPageDataSet(
  IN tableName LONGTEXT,
  IN strsql LONGTEXT,
  IN pageIndex INT,
  IN pageSize INT,
  INOUT totalRecordCount INT)
  SQL SECURITY INVOKER
BEGIN
  DECLARE fromText LONGTEXT DEFAULT REGEXP_REPLACE(IFNULL(tableName, ''), '^[[:space:]]+|[[:space:];]+$', '');
  DECLARE selectText LONGTEXT DEFAULT REGEXP_REPLACE(IFNULL(strsql, ''), '^[[:space:]]+|[[:space:];]+$', '');
  DECLARE pageOffset BIGINT;

  IF pageSize IS NULL OR pageSize < 1 OR pageSize > 100000 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'proc_GetPageDataSet: the page size must lie between 1 and 100000';
  END IF;
  IF pageIndex IS NULL OR pageIndex < 1 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'proc_GetPageDataSet: the page index counts from 1';
  END IF;
  -- Every pooled session runs under a database account of its own, which sees only its own
  -- session in the process list; the texts may not name it all the same, in any spelling that
  -- MariaDB folds onto its name (U+0130 and accented letters onto I ...): the general collation
  -- folds letters as table names are matched. The server checks the texts before a call through
  -- task 56; this check holds for calls whose texts it cannot read (built by expressions).
  IF CONVERT(CONCAT(fromText, ' ', selectText) USING utf8mb4) COLLATE utf8mb4_general_ci
     LIKE '%processlist%' THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'proc_GetPageDataSet: the texts may not read the process list';
  END IF;
  IF fromText = '' THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'proc_GetPageDataSet: the table expression is empty';
  END IF;

  IF selectText = '' THEN
    SET selectText = CONCAT('SELECT * FROM ', fromText);
  ELSEIF selectText NOT REGEXP '^(select|with)[[:space:]]' THEN
    SET selectText = CONCAT('SELECT ', selectText, ' FROM ', fromText);
  END IF;
  SET pageOffset = (CAST(pageIndex AS SIGNED) - 1) * pageSize;

  SET @marlox_page_total = 0;
  PREPARE marlox_page_count FROM CONCAT('SELECT COUNT(*) INTO @marlox_page_total FROM ', fromText);
  EXECUTE marlox_page_count;
  DEALLOCATE PREPARE marlox_page_count;
  SET totalRecordCount = @marlox_page_total;

  PREPARE marlox_page_rows FROM CONCAT(selectText, ' LIMIT ?, ?');
  EXECUTE marlox_page_rows USING pageOffset, pageSize;
  DEALLOCATE PREPARE marlox_page_rows;
END;
