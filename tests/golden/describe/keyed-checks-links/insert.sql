INSERT INTO Dept (DeptNo, Name, Budget) VALUES (1, 'Sales', 1200.5)
