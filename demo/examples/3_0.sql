CREATE TABLE Course
(
  Faculty CHARACTER(4) NOT NULL,
  CourseNo SMALLINT NOT NULL,
  Title VARCHAR(60) NOT NULL,
  Credits SMALLINT DEFAULT 5 CHECK (Credits > 1 AND Credits < 30),
  PRIMARY KEY (Faculty, CourseNo)
);
