INSERT INTO Stock (Code, Descr, Qty) VALUES ('A-100', 'Nuts', -3)
