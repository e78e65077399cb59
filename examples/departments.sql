create table Dept (
  DeptNo   smallint not null,
  Name     varchar(30) not null unique,
  Budget   money default 1000,
  Founded  date,
  primary key (DeptNo),
  check (Budget < 5000000)
);
