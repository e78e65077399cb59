INSERT INTO Country (Code, Name) VALUES ('NLD', 'Netherlands')
