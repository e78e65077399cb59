CREATE TABLE Product
(
  ProdNo CHARACTER(6) NOT NULL PRIMARY KEY,
  Label VARCHAR(40) NOT NULL UNIQUE,
  Price NUMERIC(8, 2) NOT NULL CHECK (Price > 0),
  Barcode BYTES(13),
  Manual BLOB(3),
  Sheet BLOB(4),
  Picture BLOB(5)
);
