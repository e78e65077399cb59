CREATE TABLE Exam
(
  Faculty CHARACTER(4) NOT NULL,
  CourseNo SMALLINT NOT NULL,
  StudentNo INTEGER NOT NULL,
  Attempt SMALLINT NOT NULL DEFAULT 1,
  Grade FLOAT(4,1) CHECK (Grade > 1),
  PRIMARY KEY (Faculty, CourseNo, StudentNo, Attempt),
  FOREIGN KEY ExamCourse (Faculty, CourseNo) REFERENCES Course (Faculty, CourseNo),
  FOREIGN KEY (StudentNo) REFERENCES Student (StudentNo),
  CHECK (Grade < 10),
  CHECK (Attempt > 1 AND Attempt < 3)
);
