INSERT INTO log VALUES ('create table done')
