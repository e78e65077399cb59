CREATE TABLE Note
(
  No SMALLINT PRIMARY KEY,
  Text VARCHAR(40)
);
INSERT INTO Note (No, Text) VALUES (1, 'one;
two;');
INSERT INTO Note (No, Text) VALUES (2, 'a; b');  
UPDATE Note SET Text = 'x';

