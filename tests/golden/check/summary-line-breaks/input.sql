create table
mixed(id integer not null,
name varchar(10)
, primary key (id))

