INSERT INTO Note (Title) VALUES ('second')
