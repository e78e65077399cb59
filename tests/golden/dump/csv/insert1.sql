INSERT INTO Stock (Code, Descr, Qty, Price, Seen, Active) VALUES ('B-200', 'Bolts, "hex" M6', 120, 0.35, '2024-02-29', TRUE)
