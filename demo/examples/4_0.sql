CREATE TABLE Member
(
  MemberNo AUTOINC PRIMARY KEY,
  Email VARCHAR(80) NOT NULL UNIQUE,
  FirstName VARCHAR(30) NOT NULL,
  LastName VARCHAR(30) NOT NULL,
  Born DATE,
  Photo BLOB(2),
  UNIQUE (LastName, FirstName, Born)
);
