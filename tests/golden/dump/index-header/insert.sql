INSERT INTO City (CityNo, Name) VALUES (7, 'Delft')
