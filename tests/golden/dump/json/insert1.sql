INSERT INTO Note (Title, Body, Amount, At) VALUES ('first', 'A memo that is longer than its twenty-byte leader.', 12.5, '2023-05-06 07:08:09')
