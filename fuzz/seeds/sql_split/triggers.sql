CREATE TABLE t(a);
-- comment; here
CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; END;
select 1;