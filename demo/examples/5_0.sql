create table Customer
(
  CustNo integer not null primary key,
  Name varchar(40) not null,
  Since date,
  Credit money default 100 check (Credit < 5000),
  Notes blob(1)
);
