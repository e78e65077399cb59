CREATE TABLE Employee (
  EmpNo     AUTOINC PRIMARY KEY,
  LastName  VARCHAR(30) NOT NULL,
  FirstName VARCHAR(20),
  Grade     SMALLINT DEFAULT 1 CHECK (Grade > 1 AND Grade < 12),
  Active    BOOLEAN DEFAULT "T",
  DeptNo    SMALLINT NOT NULL FOREIGN KEY EmpDept REFERENCES Dept (DeptNo),
  Photo     BLOB(2),
  Notes     BLOB(1)
);
