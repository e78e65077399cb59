create table Country
(Code CHARACTER(3) PRIMARY KEY, Name VARCHAR(40))
